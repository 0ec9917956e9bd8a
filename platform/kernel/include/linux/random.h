/*
 * The kernel's random source.  Hosted, the platform's (getrandom()); it
 * never fails and never blocks once the platform's pool is ready.
 */
#ifndef _LINUX_RANDOM_H
#define _LINUX_RANDOM_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

void get_random_bytes(void *buf, int nbytes);

#ifdef __cplusplus
}
#endif

#endif
