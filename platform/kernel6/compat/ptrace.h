/*
 * The register frame of a task entered from user mode.
 *
 * SHIM (changes behaviour): the board's ARM register names read this
 * machine's registers: r0-r5 ax bx cx dx si di, r6 r7 r12 r13, r8-r10
 * r8-r10, fp bp, ip r11, sp sp, lr r14, pc ip, cpsr the flags.  A process
 * trace so shows another machine's registers, and its frame walk follows
 * the board's frame layout over this machine's stack (reads only).
 */
#ifndef KB_COMPAT_PTRACE_H
#define KB_COMPAT_PTRACE_H

#include <asm/ptrace.h>

#define ARM_r0 ax
#define ARM_r1 bx
#define ARM_r2 cx
#define ARM_r3 dx
#define ARM_r4 si
#define ARM_r5 di
#define ARM_r6 r12
#define ARM_r7 r13
#define ARM_r8 r8
#define ARM_r9 r9
#define ARM_r10 r10
#define ARM_fp bp
#define ARM_ip r11
#define ARM_sp sp
#define ARM_lr r14
#define ARM_pc ip
#define ARM_cpsr flags

#endif
