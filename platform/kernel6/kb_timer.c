/*
 * Timers of the board's form on this kernel (compat/timer.h).  The
 * callback runs in softirq context, under the module lock.
 */

#include "platform/kernel6/compat.h"

static void kb_timer_fire(struct timer_list *t)
{
	struct kb_timer_list *timer = from_timer(timer, t, t);

	kb_path_lock();
	timer->function(timer->data);
	kb_path_unlock();
}

void kb_init_timer(struct kb_timer_list *timer)
{
	timer_setup(&timer->t, kb_timer_fire, 0);
}

void kb_add_timer(struct kb_timer_list *timer)
{
	timer->t.expires = timer->expires;
	add_timer(&timer->t);
}

int kb_mod_timer(struct kb_timer_list *timer, unsigned long expires)
{
	timer->expires = expires;
	return mod_timer(&timer->t, expires);
}

int kb_del_timer(struct kb_timer_list *timer)
{
	return del_timer(&timer->t);
}

int kb_del_timer_sync(struct kb_timer_list *timer)
{
	return del_timer_sync(&timer->t);
}
