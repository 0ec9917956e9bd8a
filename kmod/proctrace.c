/*
 * Process trace dump (command 17).
 *
 * DESIGN: the task is looked up, and its name and saved registers copied,
 * with interrupts masked so that it cannot go away meanwhile.  The stack
 * dump and back-trace read only the caller's own address space, so they
 * run after the section, where a user read may fault in and sleep.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <asm/processor.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "kmod/families.h"
#include "kmod/fastvo_ioctl.h"
#include "kmod/proctrace.h"

#define STACK_WORDS_MAX 1023
#define STM_ARGS_INSN 0x3A4B40 /* stmfd sp!, {r0-r3} >> 10 */

struct pt_regs *get_user_regs(struct task_struct *task)
{
	return task_pt_regs(task);
}

/* ---- text ---- */

static int tt_printf(struct trace_text *t, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* Appends the whole line or, when it no longer fits, nothing and stops the text. */
static int tt_printf(struct trace_text *t, const char *fmt, ...)
{
	char line[64];
	va_list ap;
	int n;

	if (t->full)
		return 0;
	va_start(ap, fmt);
	n = vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	if (n < 0 || (u32)n >= sizeof(line) || t->len + (u32)n > t->cap) {
		t->full = 1;
		return 0;
	}
	memcpy(t->buf + t->len, line, (size_t)n);
	t->len += (u32)n;
	return n;
}

static int read_word(unsigned long addr, unsigned long *w)
{
	return copy_from_user(w, (const void __user *)addr, sizeof(*w)) ? -EFAULT : 0;
}

/* How far ahead of a store-multiple its stored pc points, plus the
 * "mov ip, sp" before it.  The board's core stores the instruction's
 * address + 8. */
static unsigned long frame_pc_offset(void)
{
	static unsigned long offset;

	if (!offset)
		offset = 8 + 4;
	return offset;
}

int u_backtrace_entry(unsigned long where, unsigned long from, struct trace_text *t)
{
	return tt_printf(t, "[<%08lx>] from [<%08lx>]\n\r", where, from);
}

/*
 * Follows the frame chain: at fp the saved pc, at fp - 1 word the saved
 * lr, at fp - 3 words the caller's fp.  The mode bits do not change the
 * walk of a user-mode chain.
 */
int u_backtrace(unsigned long fp, unsigned long mode, struct trace_text *t)
{
	const unsigned long w = sizeof(unsigned long);
	unsigned long next, lr, pc, func;
	u32 insn;
	int n = 0;

	(void)mode;
	while (fp && !t->full) {
		if (fp < 3 * w || read_word(fp - 3 * w, &next) || read_word(fp - w, &lr) ||
		    read_word(fp, &pc))
			break;
		func = pc - frame_pc_offset();
		if (copy_from_user(&insn, (const void __user *)func, sizeof(insn)))
			break;
		if ((insn >> 10) == STM_ARGS_INSN)
			func -= 4;
		n += u_backtrace_entry(func, lr, t);
		if (!next || next <= fp)
			break;
		fp = next;
	}
	return n;
}

static void stack_dump(unsigned long sp, struct trace_text *t)
{
	unsigned long addr = sp;
	u32 word;
	int words = 0;

	tt_printf(t, "SP-dump Start:\n\r");
	if (!sp) {
		tt_printf(t, " no stack dump\n\r");
	} else {
		while (words < STACK_WORDS_MAX) {
			if (copy_from_user(&word, (const void __user *)addr, sizeof(word)))
				break;
			tt_printf(t, "%08lx ", (unsigned long)word);
			words++;
			if (words % 8 == 0)
				tt_printf(t, "\n\r");
			addr += 4;
			if (addr % 4096 == 0)
				break;
		}
		if (words % 8)
			tt_printf(t, "\n\r");
	}
	tt_printf(t, "SP-dump End:\n\r");
}

int if_proc_trace(unsigned long arg)
{
	struct if_ioc_trace hdr;
	struct task_struct *task;
	struct trace_text t;
	struct pt_regs regs;
	char comm[TASK_COMM_LEN + 1];
	unsigned long flags;
	int rc = 0;

	if (!access_ok(VERIFY_READ, (const void __user *)arg, sizeof(hdr)) ||
	    copy_from_user(&hdr, (const void __user *)arg, sizeof(hdr)))
		memset(&hdr, 0, sizeof(hdr)); /* an unreadable record reads as zeros */

	local_irq_save(flags);
	task = find_task_by_pid((pid_t)hdr.pid);
	local_irq_restore(flags);
	if (!task)
		return IF_ERR_NO_TASK;
	if (hdr.size < IF_TRACE_MIN_SIZE)
		return IF_ERR_TRACE_SIZE;

	t.buf = kmalloc(IF_TRACE_BUF_SIZE, GFP_KERNEL);
	if (!t.buf)
		return -ENOMEM;
	t.len = 0;
	t.cap = min_t(u32, hdr.size, IF_TRACE_BUF_SIZE);
	t.full = 0;

	local_irq_save(flags);
	task = find_task_by_pid((pid_t)hdr.pid);
	if (task) {
		memcpy(comm, task->comm, TASK_COMM_LEN);
		comm[TASK_COMM_LEN] = 0;
		regs = *get_user_regs(task);
	}
	local_irq_restore(flags);
	if (!task) {
		kfree(t.buf);
		return -1;
	}

	tt_printf(&t, "comm:%s\n\r", comm);
	tt_printf(&t, "PC:%08lx       LR:%08lx\n\r", regs.ARM_pc, regs.ARM_lr);
	tt_printf(&t, "SP:%08lx       IP:%08lx\n\r", regs.ARM_sp, regs.ARM_ip);
	tt_printf(&t, "FP:%08lx       R10:%08lx\n\r", regs.ARM_fp, regs.ARM_r10);
	tt_printf(&t, "R9:%08lx       R8:%08lx\n\r", regs.ARM_r9, regs.ARM_r8);
	tt_printf(&t, "R7:%08lx       R6:%08lx\n\r", regs.ARM_r7, regs.ARM_r6);
	tt_printf(&t, "R5:%08lx       R4:%08lx\n\r", regs.ARM_r5, regs.ARM_r4);
	tt_printf(&t, "R3:%08lx       R2:%08lx\n\r", regs.ARM_r3, regs.ARM_r2);
	tt_printf(&t, "R1:%08lx       R0:%08lx\n\r", regs.ARM_r1, regs.ARM_r0);
	stack_dump(regs.ARM_sp, &t);
	tt_printf(&t, "Back-trace Start:\n\r");
	u_backtrace(regs.ARM_fp, regs.ARM_cpsr & 0x1f, &t);
	tt_printf(&t, "Back-trace End:\n\r");

	hdr.size = t.len;
	if (copy_to_user((void __user *)arg, &hdr, sizeof(hdr)) ||
	    copy_to_user((char __user *)arg + sizeof(hdr), t.buf, t.len))
		rc = -EFAULT;
	kfree(t.buf);
	return rc;
}
