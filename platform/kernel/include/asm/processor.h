/*
 * Per-task processor state: where a task's saved user registers are.
 */
#ifndef _ASM_PROCESSOR_H
#define _ASM_PROCESSOR_H

#include <asm/ptrace.h>

#ifdef __cplusplus
extern "C" {
#endif

struct task_struct;

/* The register frame at the top of the task's kernel stack. */
struct pt_regs *task_pt_regs(struct task_struct *task);

#ifdef __cplusplus
}
#endif

#endif
