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
	int owner;           /* processor holding it, -1 none; written under lock */
	unsigned int depth;  /* nesting on the owner */
	unsigned int masked; /* of which local_irq_save() sections; owner only */
} kb_cpu = {
    .lock = __SPIN_LOCK_UNLOCKED(kb_cpu.lock),
    .owner = -1,
};

static void kb_enter(void)
{
	int me;

	local_bh_disable();
	me = smp_processor_id();
	if (READ_ONCE(kb_cpu.owner) == me) {
		kb_cpu.depth++;
		return;
	}
	spin_lock(&kb_cpu.lock);
	WRITE_ONCE(kb_cpu.owner, me);
	kb_cpu.depth = 1;
}

static void kb_leave(void)
{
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

unsigned long kb_mask_lock(void)
{
	kb_enter();
	kb_cpu.masked++;
	return 0;
}

void kb_mask_unlock(unsigned long flags)
{
	(void)flags;
	if (READ_ONCE(kb_cpu.owner) == smp_processor_id() && kb_cpu.masked)
		kb_cpu.masked--;
	kb_leave();
}

/* The hooks and the timer: the lock without masking, as the packet path
 * ran with interrupts enabled on the board. */
void kb_path_lock(void)
{
	kb_enter();
}

void kb_path_unlock(void)
{
	kb_leave();
}

int kb_masked(void)
{
	int held;

	preempt_disable();
	held = READ_ONCE(kb_cpu.owner) == smp_processor_id() && kb_cpu.masked;
	preempt_enable();
	return held;
}
