#ifndef _LINUX_INTERRUPT_H
#define _LINUX_INTERRUPT_H

#include <asm/system.h>
#include <linux/hardirq.h>

#ifdef __cplusplus
extern "C" {
#endif

void kh_bh_disable(void);
void kh_bh_enable(void);
#define local_bh_disable() kh_bh_disable()
#define local_bh_enable() kh_bh_enable()

#ifdef __cplusplus
}
#endif

#endif
