/*
 * Saved user register frames.  A hosted task has no kernel stack, so the
 * frame task_pt_regs() returns is the one the host set for the pid with
 * kh_set_user_regs(), or all zeros.
 */
#include <linux/kernel.h>
#include <linux/sched.h>
#include <linux/string.h>
#include <asm/processor.h>
#include <asm/system.h>

#include "platform/kernel/khost.h"

#define HOST_FRAMES 16

static struct {
	pid_t pid;
	struct pt_regs regs;
} frames[HOST_FRAMES];
static struct pt_regs zero_frame;

void kh_set_user_regs(pid_t pid, const struct pt_regs *regs)
{
	unsigned long flags;
	int i, slot = -1;

	local_irq_save(flags);
	for (i = 0; i < HOST_FRAMES; i++) {
		if (frames[i].pid == pid && pid) {
			slot = i;
			break;
		}
		if (slot < 0 && !frames[i].pid)
			slot = i;
	}
	if (slot >= 0) {
		if (regs) {
			frames[slot].pid = pid;
			frames[slot].regs = *regs;
		} else if (frames[slot].pid == pid) {
			frames[slot].pid = 0;
		}
	}
	local_irq_restore(flags);
}

struct pt_regs *task_pt_regs(struct task_struct *task)
{
	int i;

	for (i = 0; i < HOST_FRAMES; i++)
		if (task->pid && frames[i].pid == task->pid)
			return &frames[i].regs;
	memset(&zero_frame, 0, sizeof(zero_frame));
	return &zero_frame;
}
