/*
 * Register access.  Hosted, readl and writel reach the layer's table of
 * SoC registers (khost.h); an address outside it is a bug.
 */
#ifndef _ASM_IO_H
#define _ASM_IO_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

u32 kh_reg_read(unsigned long addr);
void kh_reg_write(unsigned long addr, u32 value);

#define __raw_readl(a) kh_reg_read((unsigned long)(a))
#define readl(a) kh_reg_read((unsigned long)(a))
#define __raw_writel(v, a) kh_reg_write((unsigned long)(a), (v))
#define writel(v, a) kh_reg_write((unsigned long)(a), (v))

/* Copy into I/O memory (the crypto engine's register block). */
void memcpy_toio(volatile void *dst, const void *src, size_t n);

#ifdef __cplusplus
}
#endif

#endif
