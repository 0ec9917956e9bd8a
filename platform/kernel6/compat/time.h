/*
 * Time of day.  The board's kernel keeps struct timeval and
 * do_gettimeofday(); this kernel keeps 64-bit seconds and nanoseconds.
 */
#ifndef KB_COMPAT_TIME_H
#define KB_COMPAT_TIME_H

#include <linux/timekeeping.h>

struct timeval {
	long tv_sec;
	long tv_usec;
};

static inline void do_gettimeofday(struct timeval *tv)
{
	struct timespec64 ts;

	ktime_get_real_ts64(&ts);
	tv->tv_sec = (long)ts.tv_sec;
	tv->tv_usec = ts.tv_nsec / 1000;
}

#endif
