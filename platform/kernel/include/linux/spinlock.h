/*
 * Spin locks on the one processor: the irqsave forms mask interrupts;
 * the lock word only records the holder so lockdep_assert_held can check.
 */
#ifndef _LINUX_SPINLOCK_H
#define _LINUX_SPINLOCK_H

#include <linux/kernel.h>
#include <asm/system.h>
#include <linux/interrupt.h>

typedef struct {
	volatile int locked;
} spinlock_t;

#define SPIN_LOCK_UNLOCKED                                                                         \
	{                                                                                          \
		0                                                                                  \
	}
#define DEFINE_SPINLOCK(x) spinlock_t x = SPIN_LOCK_UNLOCKED
#define spin_lock_init(l) __atomic_store_n(&(l)->locked, 0, __ATOMIC_SEQ_CST)

#define __kh_lock(l)                                                                               \
	do {                                                                                       \
		if (__atomic_exchange_n(&(l)->locked, 1, __ATOMIC_SEQ_CST))                        \
			kh_bug(__FILE__, __LINE__, "spin lock taken twice on one CPU");            \
	} while (0)
#define __kh_unlock(l) __atomic_store_n(&(l)->locked, 0, __ATOMIC_SEQ_CST)

#define spin_lock(l)                                                                               \
	do {                                                                                       \
		local_bh_disable();                                                                \
		__kh_lock(l);                                                                      \
	} while (0)
#define spin_unlock(l)                                                                             \
	do {                                                                                       \
		__kh_unlock(l);                                                                    \
		local_bh_enable();                                                                 \
	} while (0)
#define spin_lock_bh(l) spin_lock(l)
#define spin_unlock_bh(l) spin_unlock(l)
#define spin_lock_irqsave(l, flags)                                                                \
	do {                                                                                       \
		local_irq_save(flags);                                                             \
		__kh_lock(l);                                                                      \
	} while (0)
#define spin_unlock_irqrestore(l, flags)                                                           \
	do {                                                                                       \
		__kh_unlock(l);                                                                    \
		local_irq_restore(flags);                                                          \
	} while (0)

#define lockdep_assert_held(l)                                                                     \
	do {                                                                                       \
		if (!__atomic_load_n(&(l)->locked, __ATOMIC_SEQ_CST))                              \
			kh_bug(__FILE__, __LINE__, "lock not held: " #l);                          \
	} while (0)

/* Code that relies on interrupts being masked says so with this. */
#define lockdep_assert_irqs_disabled()                                                             \
	do {                                                                                       \
		if (!irqs_disabled())                                                              \
			kh_bug(__FILE__, __LINE__, "interrupts not masked");                       \
	} while (0)

#endif
