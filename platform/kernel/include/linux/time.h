#ifndef _LINUX_TIME_H
#define _LINUX_TIME_H

/* struct timeval and timespec as the C library lays them out. */
#include <sys/time.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

void do_gettimeofday(struct timeval *tv);

#ifdef __cplusplus
}
#endif

#endif
