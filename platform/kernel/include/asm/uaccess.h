/*
 * Copies between kernel and user memory.  Hosted, user memory is the
 * caller's memory; addresses in the first page and ranges a test marks
 * (khost.h) fault.  Every copy asserts that the caller may sleep.
 */
#ifndef _ASM_UACCESS_H
#define _ASM_UACCESS_H

#include <linux/types.h>
#include <linux/errno.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VERIFY_READ 0
#define VERIFY_WRITE 1

int kh_access_ok(int type, const void *addr, unsigned long size);
#define access_ok(type, addr, size) kh_access_ok((type), (const void *)(addr), (size))

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);
unsigned long clear_user(void __user *to, unsigned long n);
long strncpy_from_user(char *dst, const char __user *src, long count);

#define get_user(x, ptr)                                                                           \
	({                                                                                         \
		__typeof__(*(ptr)) __gu_v;                                                         \
		int __gu_e = copy_from_user(&__gu_v, (ptr), sizeof(__gu_v)) ? -EFAULT : 0;         \
		(x) = __gu_e ? (__typeof__(*(ptr)))0 : __gu_v;                                     \
		__gu_e;                                                                            \
	})
#define put_user(x, ptr)                                                                           \
	({                                                                                         \
		__typeof__(*(ptr)) __pu_v = (x);                                                   \
		copy_to_user((ptr), &__pu_v, sizeof(__pu_v)) ? -EFAULT : 0;                        \
	})

#ifdef __cplusplus
}
#endif

#endif
