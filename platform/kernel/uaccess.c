/*
 * User memory.  The caller's memory stands for user space; the first page
 * and the ranges a test marks fault.  A copy stops at the first faulting
 * byte and returns the bytes it could not copy, as the kernel's does.
 */
#include <pthread.h>
#include <string.h>

#include <linux/kernel.h>
#include <asm/uaccess.h>

#include "platform/kernel/khost.h"

#define MAX_FAULTS 8

static pthread_mutex_t fault_lock = PTHREAD_MUTEX_INITIALIZER;
static struct {
	uintptr_t start, end;
} faults[MAX_FAULTS];
static int nfaults;

void kh_user_fault(const void *addr, unsigned long len)
{
	pthread_mutex_lock(&fault_lock);
	if (nfaults < MAX_FAULTS) {
		faults[nfaults].start = (uintptr_t)addr;
		faults[nfaults].end = (uintptr_t)addr + len;
		nfaults++;
	}
	pthread_mutex_unlock(&fault_lock);
}

void kh_user_fault_clear(void)
{
	pthread_mutex_lock(&fault_lock);
	nfaults = 0;
	pthread_mutex_unlock(&fault_lock);
}

/* Bytes from p that can be reached before the first fault. */
static unsigned long reachable(const void *p, unsigned long n)
{
	uintptr_t a = (uintptr_t)p, lim = a + n;
	int i;

	if (lim < a)
		lim = UINTPTR_MAX;
	if (a < 4096)
		return 0;
	pthread_mutex_lock(&fault_lock);
	for (i = 0; i < nfaults; i++) {
		if (faults[i].start <= a && a < faults[i].end) {
			lim = a;
			break;
		}
		if (a < faults[i].start && faults[i].start < lim)
			lim = faults[i].start;
	}
	pthread_mutex_unlock(&fault_lock);
	return (unsigned long)(lim - a);
}

int kh_access_ok(int type, const void *addr, unsigned long size)
{
	uintptr_t a = (uintptr_t)addr;

	(void)type;
	if (size == 0)
		return 1;
	if (a + size < a)
		return 0;
	return a >= 4096; /* the range check of the board's access_ok */
}

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	unsigned long ok;

	kh_might_sleep("copy_from_user");
	ok = reachable(from, n);
	if (ok > n)
		ok = n;
	memcpy(to, from, ok);
	if (ok < n)
		memset((char *)to + ok, 0, n - ok); /* as the kernel zeroes the rest */
	return n - ok;
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	unsigned long ok;

	kh_might_sleep("copy_to_user");
	ok = reachable(to, n);
	if (ok > n)
		ok = n;
	memcpy(to, from, ok);
	return n - ok;
}

unsigned long clear_user(void __user *to, unsigned long n)
{
	unsigned long ok;

	kh_might_sleep("clear_user");
	ok = reachable(to, n);
	if (ok > n)
		ok = n;
	memset(to, 0, ok);
	return n - ok;
}

long strncpy_from_user(char *dst, const char __user *src, long count)
{
	long i;

	kh_might_sleep("strncpy_from_user");
	if (count <= 0)
		return 0;
	for (i = 0; i < count; i++) {
		if (reachable(src + i, 1) == 0)
			return -EFAULT;
		dst[i] = src[i];
		if (!src[i])
			return i;
	}
	return count;
}
