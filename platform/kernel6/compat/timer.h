/*
 * Kernel timers.  The board's timer carries its expiry, a function taking
 * an unsigned long and that `data`; init_timer() only prepares it.
 *
 * SHIM: the timer is a record of the bridge around this kernel's timer
 * (timer_setup()); the bridge's callback passes `data` on and runs the
 * function under the module lock, as it ran on the one processor.
 * del_timer_sync() waits for a running callback.
 */
#ifndef KB_COMPAT_TIMER_H
#define KB_COMPAT_TIMER_H

#include <linux/timer.h>

struct kb_timer_list {
	struct timer_list t;
	unsigned long expires;
	void (*function)(unsigned long);
	unsigned long data;
};

void kb_init_timer(struct kb_timer_list *timer);
void kb_add_timer(struct kb_timer_list *timer);
int kb_mod_timer(struct kb_timer_list *timer, unsigned long expires);
int kb_del_timer(struct kb_timer_list *timer);
int kb_del_timer_sync(struct kb_timer_list *timer);

#ifndef KB_BRIDGE
#define timer_list kb_timer_list
#define init_timer kb_init_timer
#define add_timer kb_add_timer
#define mod_timer kb_mod_timer
#define del_timer kb_del_timer
#define del_timer_sync kb_del_timer_sync
#endif

#endif
