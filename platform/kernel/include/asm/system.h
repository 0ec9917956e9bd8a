/*
 * Interrupt masking of the one processor.  Hosted, masking takes the
 * layer's "CPU" lock (also held by the softirq context around each
 * injected packet and timer), so a masked section really excludes the
 * packet path; the sleep checks of khost.h read the same state.
 */
#ifndef _ASM_SYSTEM_H
#define _ASM_SYSTEM_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned long kh_irq_save(void);
void kh_irq_restore(unsigned long flags);
int kh_irqs_disabled(void);

#define local_irq_save(flags)                                                                      \
	do {                                                                                       \
		(flags) = kh_irq_save();                                                           \
	} while (0)
#define local_irq_restore(flags) kh_irq_restore(flags)
#define local_irq_disable() ((void)kh_irq_save())
#define local_irq_enable() kh_irq_restore(0)
#define irqs_disabled() kh_irqs_disabled()

#define mb() __sync_synchronize()
#define rmb() __sync_synchronize()
#define wmb() __sync_synchronize()
#define smp_mb() __sync_synchronize()
#define smp_rmb() __sync_synchronize()
#define smp_wmb() __sync_synchronize()

#ifdef __cplusplus
}
#endif

#endif
