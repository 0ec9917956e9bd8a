/*
 * The user register frame the ARM kernel saves at the top of a task's
 * kernel stack on every entry from user mode.
 */
#ifndef _ASM_PTRACE_H
#define _ASM_PTRACE_H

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

#endif
