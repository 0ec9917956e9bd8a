/*
 * Process trace (command 17): a task's name, saved user registers, user
 * stack and frame-pointer back-trace as text.
 */
#ifndef KMOD_PROCTRACE_H
#define KMOD_PROCTRACE_H

#include <linux/types.h>
#include <linux/sched.h>
#include <asm/ptrace.h>

#define IF_TRACE_BUF_SIZE 16384
#define IF_ERR_NO_TASK (-210)
#define IF_ERR_TRACE_SIZE (-211)

/* The text being built: never longer than cap. */
struct trace_text {
	char *buf;
	u32 len, cap;
	int full;
};

struct pt_regs *get_user_regs(struct task_struct *task);
int u_backtrace(unsigned long fp, unsigned long mode, struct trace_text *t);
int u_backtrace_entry(unsigned long where, unsigned long from, struct trace_text *t);

#endif
