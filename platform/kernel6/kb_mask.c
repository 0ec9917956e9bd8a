/*
 * The module lock that stands for the board's interrupt masking (see
 * compat/mask.h): a spinlock taken with bottom halves disabled, which the
 * processor holding it may take again.  Bottom halves stay disabled while
 * it is held, so the holder is never moved to another processor and a
 * softirq on its own processor cannot enter the module.
 */

#include <linux/spinlock.h>
#include <linux/bottom_half.h>
#include <linux/smp.h>
#include "platform/kernel6/compat.h"

static struct {
	spinlock_t lock;
	int owner;          /* processor holding it, -1 none; written under lock */
	unsigned int depth; /* nesting on the owner */
} kb_cpu = {
    .lock = __SPIN_LOCK_UNLOCKED(kb_cpu.lock),
    .owner = -1,
};

unsigned long kb_mask_lock(void)
{
	int me;

	local_bh_disable();
	me = smp_processor_id();
	if (READ_ONCE(kb_cpu.owner) == me) {
		kb_cpu.depth++;
		return 1;
	}
	spin_lock(&kb_cpu.lock);
	WRITE_ONCE(kb_cpu.owner, me);
	kb_cpu.depth = 1;
	return 0;
}

void kb_mask_unlock(unsigned long flags)
{
	(void)flags;
	if (WARN_ON_ONCE(READ_ONCE(kb_cpu.owner) != smp_processor_id())) {
		local_bh_enable();
		return;
	}
	if (--kb_cpu.depth == 0) {
		WRITE_ONCE(kb_cpu.owner, -1);
		spin_unlock(&kb_cpu.lock);
	}
	local_bh_enable();
}

int kb_masked(void)
{
	int held;

	preempt_disable();
	held = READ_ONCE(kb_cpu.owner) == smp_processor_id();
	preempt_enable();
	return held;
}
