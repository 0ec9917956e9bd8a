/*
 * SoC services of the board's kernel used by the module: the time offset
 * the SoC keeps against the time of day, and the EMAC registers.
 */
#ifndef _ASM_ARCH_SOC_H
#define _ASM_ARCH_SOC_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds added to the time of day for the SoC's clock. */
extern long soc_diff_time;

#define EMAC_ARCCTRL 0xd00de344UL

#ifdef __cplusplus
}
#endif

#endif
