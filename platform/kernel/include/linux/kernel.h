/*
 * printk, BUG and the small helpers of the kernel's linux/kernel.h.
 * Hosted, BUG() and the layer's own checks end the program loudly.
 */
#ifndef _LINUX_KERNEL_H
#define _LINUX_KERNEL_H

#include <stdarg.h>
#include <stdio.h>

#include <linux/types.h>
#include <linux/errno.h>
#include <asm/byteorder.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KERN_EMERG "<0>"
#define KERN_ALERT "<1>"
#define KERN_CRIT "<2>"
#define KERN_ERR "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE "<5>"
#define KERN_INFO "<6>"
#define KERN_DEBUG "<7>"

int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintk(const char *fmt, va_list args) __attribute__((format(printf, 1, 0)));

/* A broken kernel invariant: logs, then aborts (see khost.h). */
void kh_bug(const char *file, int line, const char *what);
#define BUG() kh_bug(__FILE__, __LINE__, "BUG")
#define BUG_ON(c)                                                                                  \
	do {                                                                                       \
		if (unlikely(c))                                                                   \
			kh_bug(__FILE__, __LINE__, "BUG_ON(" #c ")");                              \
	} while (0)
#define WARN_ON(c)                                                                                 \
	({                                                                                         \
		int __w = !!(c);                                                                   \
		if (unlikely(__w))                                                                 \
			printk(KERN_WARNING "WARN_ON(%s) at %s:%d\n", #c, __FILE__, __LINE__);     \
		__w;                                                                               \
	})

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define container_of(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))

#ifndef __cplusplus /* C++ callers use std::min */
#define min(x, y)                                                                                  \
	({                                                                                         \
		__typeof__(x) __x = (x);                                                           \
		__typeof__(y) __y = (y);                                                           \
		__x < __y ? __x : __y;                                                             \
	})
#define max(x, y)                                                                                  \
	({                                                                                         \
		__typeof__(x) __x = (x);                                                           \
		__typeof__(y) __y = (y);                                                           \
		__x > __y ? __x : __y;                                                             \
	})
#endif
#define min_t(t, x, y)                                                                             \
	({                                                                                         \
		t __x = (x);                                                                       \
		t __y = (y);                                                                       \
		__x < __y ? __x : __y;                                                             \
	})
#define max_t(t, x, y)                                                                             \
	({                                                                                         \
		t __x = (x);                                                                       \
		t __y = (y);                                                                       \
		__x > __y ? __x : __y;                                                             \
	})

#define NIPQUAD(addr)                                                                              \
	((unsigned char *)&(addr))[0], ((unsigned char *)&(addr))[1],                              \
	    ((unsigned char *)&(addr))[2], ((unsigned char *)&(addr))[3]

#ifdef __cplusplus
}
#endif

#endif
