/* Small kernel library functions and the SoC register table. */
#include <pthread.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/time.h>
#include <errno.h>
#include <stdlib.h>

#include <linux/kernel.h>
#include <linux/time.h>
#include <linux/random.h>
#include <asm/io.h>
#include <asm/arch/soc.h>

#include "platform/kernel/khost.h"

long soc_diff_time;

void get_random_bytes(void *buf, int nbytes)
{
	unsigned char *p = buf;
	size_t left = nbytes > 0 ? (size_t)nbytes : 0;

	while (left) {
		ssize_t n = getrandom(p, left, 0);

		if (n < 0) {
			if (errno == EINTR)
				continue;
			abort(); /* no random source: never hand out a predictable value */
		}
		p += n;
		left -= (size_t)n;
	}
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	unsigned long result = 0, value;

	if (!base) {
		base = 10;
		if (*cp == '0') {
			base = 8;
			cp++;
			if ((*cp == 'x' || *cp == 'X') && isxdigit((unsigned char)cp[1])) {
				cp++;
				base = 16;
			}
		}
	} else if (base == 16 && cp[0] == '0' && (cp[1] == 'x' || cp[1] == 'X')) {
		cp += 2;
	}
	while (isxdigit((unsigned char)*cp) &&
	       (value = isdigit((unsigned char)*cp)
			    ? (unsigned long)(*cp - '0')
			    : (unsigned long)(toupper((unsigned char)*cp) - 'A' + 10)) < base) {
		result = result * base + value;
		cp++;
	}
	if (endp)
		*endp = (char *)cp;
	return result;
}

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return -(long)simple_strtoul(cp + 1, endp, base);
	return (long)simple_strtoul(cp, endp, base);
}

void do_gettimeofday(struct timeval *tv)
{
	gettimeofday(tv, NULL);
}

#define NREGS 16

static pthread_mutex_t reg_lock = PTHREAD_MUTEX_INITIALIZER;
static struct {
	unsigned long addr;
	u32 value;
} regs[NREGS] = {{EMAC_ARCCTRL, 0x00000019}};
static int nregs = 1;

void kh_reg_set(unsigned long addr, u32 value)
{
	int i;

	pthread_mutex_lock(&reg_lock);
	for (i = 0; i < nregs; i++)
		if (regs[i].addr == addr)
			break;
	if (i == nregs && nregs < NREGS)
		regs[nregs++].addr = addr;
	if (i < NREGS)
		regs[i].value = value;
	pthread_mutex_unlock(&reg_lock);
}

u32 kh_reg_read(unsigned long addr)
{
	int i;
	u32 v = 0;

	pthread_mutex_lock(&reg_lock);
	for (i = 0; i < nregs; i++)
		if (regs[i].addr == addr)
			break;
	if (i < nregs)
		v = regs[i].value;
	pthread_mutex_unlock(&reg_lock);
	if (i == nregs)
		kh_bug(__FILE__, __LINE__, "read of an unknown SoC register");
	return v;
}

void kh_reg_write(unsigned long addr, u32 value)
{
	kh_reg_set(addr, value);
}
