/*
 * The SoC services the module uses.  This machine has no SoC clock offset
 * and no EMAC: the offset is 0, and the EMAC control register the load
 * banner shows is a word of ordinary memory that reads 0.
 */
#ifndef KB_ASM_ARCH_SOC_H
#define KB_ASM_ARCH_SOC_H
#include <linux/types.h>

extern long soc_diff_time;
extern u32 kb_emac_arcctrl;

#define EMAC_ARCCTRL ((unsigned long)&kb_emac_arcctrl)

#endif
