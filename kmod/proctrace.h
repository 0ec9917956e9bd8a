/*
 * Process trace (command 17): a task's name, saved user registers, user
 * stack and frame-pointer back-trace as text.
 */
#ifndef KMOD_PROCTRACE_H
#define KMOD_PROCTRACE_H

#include <linux/types.h>
#include <linux/sched.h>

/* The user register frame saved at the top of a task's kernel stack. */
struct pt_regs {
	unsigned long uregs[18];
};

#define ARM_r0 uregs[0]
#define ARM_r1 uregs[1]
#define ARM_r2 uregs[2]
#define ARM_r3 uregs[3]
#define ARM_r4 uregs[4]
#define ARM_r5 uregs[5]
#define ARM_r6 uregs[6]
#define ARM_r7 uregs[7]
#define ARM_r8 uregs[8]
#define ARM_r9 uregs[9]
#define ARM_r10 uregs[10]
#define ARM_fp uregs[11]
#define ARM_ip uregs[12]
#define ARM_sp uregs[13]
#define ARM_lr uregs[14]
#define ARM_pc uregs[15]
#define ARM_cpsr uregs[16]
#define ARM_ORIG_r0 uregs[17]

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

/*
 * Hosted, a task has no kernel stack: the frame that get_user_regs
 * returns is the one set here for the pid (all zeros when none is set).
 * NULL forgets the pid's frame.
 */
void proctrace_set_user_regs(pid_t pid, const struct pt_regs *regs);

#endif
