/*
 * Interrupt masking.  The board has one processor and guards the
 * module's tables by masking interrupts around every change; this kernel
 * runs the hooks on every processor at once.
 *
 * SHIM (changes behaviour): local_irq_save() takes the module lock, one
 * spinlock with bottom halves disabled, recursive on the processor that
 * holds it; the netfilter hooks and the timer run under the same lock
 * (compat/netfilter.h), so a "masked" section excludes the packet path on
 * every processor, as masking did on the one.  Hardware interrupts stay
 * enabled: nothing of the module runs in hard interrupt context.
 * irqs_disabled() answers whether this processor is inside a
 * local_irq_save() section (a hook or the timer alone is not one).
 */
#ifndef KB_COMPAT_MASK_H
#define KB_COMPAT_MASK_H

#include <linux/irqflags.h>

unsigned long kb_mask_lock(void);
void kb_mask_unlock(unsigned long flags);
void kb_path_lock(void);
void kb_path_unlock(void);
int kb_masked(void);

#ifndef KB_BRIDGE
#undef local_irq_save
#undef local_irq_restore
#undef local_irq_disable
#undef local_irq_enable
#undef irqs_disabled
#define local_irq_save(flags)                                                                      \
	do {                                                                                       \
		(flags) = kb_mask_lock();                                                          \
	} while (0)
#define local_irq_restore(flags) kb_mask_unlock(flags)
#define irqs_disabled() kb_masked()
#endif

#endif
