/*
 * Kernel timers.  The board's timer carries its expiry, a function taking
 * an unsigned long and that `data`; init_timer() only prepares it.
 *
 * SHIM: the timer is a record of the bridge around this kernel's timer
 * (timer_setup()); the bridge's callback passes `data` on and runs the
 * function under the module lock, as it ran on the one processor.
 * del_timer_sync() waits for a running callback.
 */
#ifndef KC_COMPAT_TIMER_H
#define KC_COMPAT_TIMER_H

#include <linux/timer.h>

struct kc_timer_list {
	struct timer_list t;
	unsigned long expires;
	void (*function)(unsigned long);
	unsigned long data;
};

void kc_init_timer(struct kc_timer_list *timer);
void kc_add_timer(struct kc_timer_list *timer);
int kc_mod_timer(struct kc_timer_list *timer, unsigned long expires);
int kc_del_timer(struct kc_timer_list *timer);
int kc_del_timer_sync(struct kc_timer_list *timer);

#ifndef KC_BRIDGE
#define timer_list kc_timer_list
#define init_timer kc_init_timer
#define add_timer kc_add_timer
#define mod_timer kc_mod_timer
#define del_timer kc_del_timer
#define del_timer_sync kc_del_timer_sync
#endif

#endif
