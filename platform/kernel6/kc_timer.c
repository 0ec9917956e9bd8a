/*
 * Timers of the board's form on this kernel (compat/timer.h).  The
 * callback runs in softirq context, under the module lock.
 */

#include "platform/kernel6/compat.h"

static void kc_timer_fire(struct timer_list *t)
{
	struct kc_timer_list *timer = from_timer(timer, t, t);
	unsigned long flags = kc_mask_lock();

	timer->function(timer->data);
	kc_mask_unlock(flags);
}

void kc_init_timer(struct kc_timer_list *timer)
{
	timer_setup(&timer->t, kc_timer_fire, 0);
}

void kc_add_timer(struct kc_timer_list *timer)
{
	timer->t.expires = timer->expires;
	add_timer(&timer->t);
}

int kc_mod_timer(struct kc_timer_list *timer, unsigned long expires)
{
	timer->expires = expires;
	return mod_timer(&timer->t, expires);
}

int kc_del_timer(struct kc_timer_list *timer)
{
	return del_timer(&timer->t);
}

int kc_del_timer_sync(struct kc_timer_list *timer)
{
	return del_timer_sync(&timer->t);
}
