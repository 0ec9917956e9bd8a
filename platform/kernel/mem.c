/*
 * kmalloc and kfree over the C library, with a count of live blocks and
 * a switch that makes the Nth allocation fail, so tests can check for
 * leaks and walk every unwind path.  GFP_KERNEL requests check that the
 * caller may sleep.
 */
#include <stdlib.h>
#include <string.h>

#include <linux/kernel.h>
#include <linux/slab.h>

#include "platform/kernel/khost.h"

#define BLOCK_MAGIC 0x6b6d616c6c6f6321ull
#define FREED_MAGIC 0x6672656564626c6bull

struct block {
	unsigned long long magic;
	size_t size;
};

static long live;
static long allocs;
static long fail_countdown;
static int fail_hit;

long kh_mem_live(void)
{
	return __atomic_load_n(&live, __ATOMIC_SEQ_CST);
}

long kh_mem_allocs(void)
{
	return __atomic_load_n(&allocs, __ATOMIC_SEQ_CST);
}

void kh_mem_fail_nth(long n)
{
	__atomic_store_n(&fail_hit, 0, __ATOMIC_SEQ_CST);
	__atomic_store_n(&fail_countdown, n > 0 ? n : 0, __ATOMIC_SEQ_CST);
}

int kh_mem_fail_hit(void)
{
	return __atomic_load_n(&fail_hit, __ATOMIC_SEQ_CST);
}

static int should_fail(void)
{
	long c = __atomic_load_n(&fail_countdown, __ATOMIC_SEQ_CST);

	while (c > 0) {
		if (__atomic_compare_exchange_n(&fail_countdown, &c, c - 1, 0, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST)) {
			if (c == 1) {
				__atomic_store_n(&fail_hit, 1, __ATOMIC_SEQ_CST);
				return 1;
			}
			return 0;
		}
	}
	return 0;
}

void *kmalloc(size_t size, gfp_t flags)
{
	struct block *b;

	if (flags & __GFP_WAIT)
		kh_might_sleep("kmalloc(GFP_KERNEL)");
	__atomic_add_fetch(&allocs, 1, __ATOMIC_SEQ_CST);
	if (should_fail())
		return NULL;
	if (size > (128u << 10))
		return NULL; /* above the largest size class */
	b = malloc(sizeof(*b) + (size ? size : 1));
	if (!b)
		return NULL;
	b->magic = BLOCK_MAGIC;
	b->size = size;
	__atomic_add_fetch(&live, 1, __ATOMIC_SEQ_CST);
	return b + 1;
}

void *kzalloc(size_t size, gfp_t flags)
{
	void *p = kmalloc(size, flags);

	if (p)
		memset(p, 0, size);
	return p;
}

void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	if (size && n > (size_t)-1 / size)
		return NULL;
	return kzalloc(n * size, flags);
}

void kfree(const void *p)
{
	struct block *b;

	if (!p)
		return;
	b = (struct block *)p - 1;
	if (b->magic != BLOCK_MAGIC) {
		kh_bug(__FILE__, __LINE__,
		       b->magic == FREED_MAGIC ? "kfree of a freed block"
					       : "kfree of a foreign pointer");
		return;
	}
	b->magic = FREED_MAGIC;
	memset(b + 1, 0x6b, b->size);
	__atomic_sub_fetch(&live, 1, __ATOMIC_SEQ_CST);
	free(b);
}

size_t ksize(const void *p)
{
	return p ? ((const struct block *)p - 1)->size : 0;
}
