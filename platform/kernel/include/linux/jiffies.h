/* The tick counter, HZ = 100.  Hosted it advances by khost.h's clock:
 * stepped by tests, or following real time while the clock runs. */
#ifndef _LINUX_JIFFIES_H
#define _LINUX_JIFFIES_H

#include <asm/param.h>

#ifdef __cplusplus
extern "C" {
#endif

extern unsigned long kh_jiffies_word;
unsigned long kh_jiffies(void);
#define jiffies (kh_jiffies())

#define time_after(a, b) ((long)(b) - (long)(a) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)(a) - (long)(b) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)

#ifdef __cplusplus
}
#endif

#endif
