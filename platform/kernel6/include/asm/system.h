/*
 * Interrupt masking and barriers of the board's one processor; the
 * masking itself is bridged in compat/mask.h.
 */
#ifndef KB_ASM_SYSTEM_H
#define KB_ASM_SYSTEM_H
#include <linux/irqflags.h>
#include <asm/barrier.h>
#include "platform/kernel6/compat/mask.h"
#endif
