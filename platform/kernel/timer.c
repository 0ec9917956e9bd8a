/*
 * Time: jiffies at HZ 100, kernel timers run in softirq context when the
 * clock passes them, kernel threads on pthreads, and the sleeping
 * primitives (schedule_timeout, wait queues, semaphores), all of which
 * check that the caller may sleep.
 *
 * DESIGN: the real clock (kh_clock_start) is tickless.  While it runs,
 * jiffies is worked out from the monotonic clock when read, and the
 * ticker thread sleeps until the first timer falls due (or a new timer
 * comes before it), so an idle host does not wake 100 times a second.
 * Sleepers with a time-out wait on a real-time deadline of their own.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/timer.h>
#include <linux/sched.h>
#include <linux/wait.h>
#include <linux/delay.h>
#include <asm/semaphore.h>

#include "platform/kernel/khost.h"
#include "platform/kernel/kh_internal.h"

unsigned long kh_jiffies_word;

static pthread_mutex_t timer_lock = PTHREAD_MUTEX_INITIALIZER;
static LIST_HEAD(timers);

/* The real clock: jiffies = base_jiffies + 10 ms ticks since base_ns. */
static int ticker_on;
static unsigned long base_jiffies;
static long long base_ns;
static pthread_cond_t ticker_cv; /* a new first timer; on CLOCK_MONOTONIC */
static int ticker_kick;		 /* guarded by timer_lock */

static long long mono_ns(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

unsigned long kh_jiffies(void)
{
	unsigned long now = __atomic_load_n(&kh_jiffies_word, __ATOMIC_SEQ_CST), want;

	if (!__atomic_load_n(&ticker_on, __ATOMIC_ACQUIRE))
		return now;
	want =
	    __atomic_load_n(&base_jiffies, __ATOMIC_ACQUIRE) +
	    (unsigned long)((mono_ns() - __atomic_load_n(&base_ns, __ATOMIC_ACQUIRE)) / 10000000LL);
	/* Only forwards: a stepped clock may be ahead. */
	while (time_after(want, now) &&
	       !__atomic_compare_exchange_n(&kh_jiffies_word, &now, want, 0, __ATOMIC_SEQ_CST,
					    __ATOMIC_SEQ_CST)) {
	}
	return time_after(want, now) ? want : now;
}

/* Tells a sleeping ticker that the first timer may have moved; called
 * with timer_lock held. */
static void kick_ticker(void)
{
	if (!ticker_on)
		return;
	ticker_kick = 1;
	pthread_cond_signal(&ticker_cv);
}

static pthread_mutex_t sleep_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t sleep_cv = PTHREAD_COND_INITIALIZER;

void kh_wake_all(void)
{
	pthread_mutex_lock(&sleep_lock);
	pthread_cond_broadcast(&sleep_cv);
	pthread_mutex_unlock(&sleep_lock);
}

void init_timer(struct timer_list *timer)
{
	timer->entry.next = NULL;
	timer->entry.prev = NULL;
	timer->pending = 0;
}

void add_timer(struct timer_list *timer)
{
	pthread_mutex_lock(&timer_lock);
	if (timer->pending) {
		pthread_mutex_unlock(&timer_lock);
		kh_bug(__FILE__, __LINE__, "add_timer of a pending timer");
		return;
	}
	list_add_tail(&timer->entry, &timers);
	timer->pending = 1;
	kick_ticker();
	pthread_mutex_unlock(&timer_lock);
}

int mod_timer(struct timer_list *timer, unsigned long expires)
{
	int was;

	pthread_mutex_lock(&timer_lock);
	was = timer->pending;
	if (was)
		list_del(&timer->entry);
	timer->expires = expires;
	list_add_tail(&timer->entry, &timers);
	timer->pending = 1;
	kick_ticker();
	pthread_mutex_unlock(&timer_lock);
	return was;
}

int del_timer(struct timer_list *timer)
{
	int was;

	pthread_mutex_lock(&timer_lock);
	was = timer->pending;
	if (was) {
		list_del(&timer->entry);
		timer->pending = 0;
	}
	pthread_mutex_unlock(&timer_lock);
	return was;
}

int del_timer_sync(struct timer_list *timer)
{
	int was = del_timer(timer);

	/* a running callback holds the CPU; wait for it by taking it once */
	kh_softirq_enter();
	kh_softirq_exit();
	return was;
}

int timer_pending(const struct timer_list *timer)
{
	int p;

	pthread_mutex_lock(&timer_lock);
	p = timer->pending;
	pthread_mutex_unlock(&timer_lock);
	return p;
}

static void run_timers(void)
{
	for (;;) {
		struct timer_list *t = NULL, *i;
		void (*fn)(unsigned long);
		unsigned long data;

		pthread_mutex_lock(&timer_lock);
		list_for_each_entry(i, &timers, entry)
		{
			if (time_after_eq(jiffies, i->expires)) {
				t = i;
				break;
			}
		}
		if (!t) {
			pthread_mutex_unlock(&timer_lock);
			return;
		}
		list_del(&t->entry);
		t->pending = 0;
		fn = t->function;
		data = t->data;
		pthread_mutex_unlock(&timer_lock);
		fn(data);
	}
}

void kh_jiffies_advance(unsigned long ticks)
{
	while (ticks--) {
		kh_softirq_enter();
		__atomic_add_fetch(&kh_jiffies_word, 1, __ATOMIC_SEQ_CST);
		run_timers();
		kh_softirq_exit();
		kh_wake_all();
	}
}

static pthread_t ticker;

/* Runs the timers that are due now; the jiffies of the first one left
 * (through *next), or 0 when none is left. */
static int due_timers(unsigned long *next)
{
	struct timer_list *i;
	int any = 0;

	kh_softirq_enter();
	run_timers();
	kh_softirq_exit();
	kh_wake_all();
	pthread_mutex_lock(&timer_lock);
	list_for_each_entry(i, &timers, entry)
	{
		if (!any || time_before(i->expires, *next))
			*next = i->expires;
		any = 1;
	}
	pthread_mutex_unlock(&timer_lock);
	return any;
}

static void *ticker_main(void *arg)
{
	unsigned long next = 0;
	long long at;
	struct timespec ts;

	(void)arg;
	while (__atomic_load_n(&ticker_on, __ATOMIC_SEQ_CST)) {
		(void)jiffies; /* brings the word up to now */
		/* With nothing due, look again within a second anyway. */
		at = mono_ns() + 1000000000LL;
		if (due_timers(&next)) {
			long long t = base_ns + (long long)(long)(next - base_jiffies) * 10000000LL;

			if (t < at)
				at = t;
		}
		ts.tv_sec = (time_t)(at / 1000000000LL);
		ts.tv_nsec = (long)(at % 1000000000LL);
		pthread_mutex_lock(&timer_lock);
		while (!ticker_kick && __atomic_load_n(&ticker_on, __ATOMIC_SEQ_CST) &&
		       pthread_cond_timedwait(&ticker_cv, &timer_lock, &ts) != ETIMEDOUT) {
		}
		ticker_kick = 0;
		pthread_mutex_unlock(&timer_lock);
	}
	return NULL;
}

void kh_clock_start(void)
{
	pthread_condattr_t ca;

	pthread_mutex_lock(&timer_lock);
	if (ticker_on) {
		pthread_mutex_unlock(&timer_lock);
		return;
	}
	pthread_condattr_init(&ca);
	pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
	pthread_cond_init(&ticker_cv, &ca);
	pthread_condattr_destroy(&ca);
	ticker_kick = 0;
	__atomic_store_n(&base_ns, mono_ns(), __ATOMIC_RELEASE);
	__atomic_store_n(&base_jiffies, __atomic_load_n(&kh_jiffies_word, __ATOMIC_SEQ_CST),
			 __ATOMIC_RELEASE);
	__atomic_store_n(&ticker_on, 1, __ATOMIC_SEQ_CST);
	pthread_mutex_unlock(&timer_lock);
	pthread_create(&ticker, NULL, ticker_main, NULL);
}

void kh_clock_stop(void)
{
	pthread_mutex_lock(&timer_lock);
	if (!ticker_on) {
		pthread_mutex_unlock(&timer_lock);
		return;
	}
	(void)jiffies; /* the word keeps where real time got to */
	__atomic_store_n(&ticker_on, 0, __ATOMIC_SEQ_CST);
	pthread_cond_signal(&ticker_cv);
	pthread_mutex_unlock(&timer_lock);
	pthread_join(ticker, NULL);
	pthread_cond_destroy(&ticker_cv);
}

/* Waits until cond() holds, a signal is pending or `timeout` jiffies pass
 * (of the layer's clock, or of real time when the clock stands still).
 * Returns the jiffies left, at least 1 when it ended before the timeout. */
static long sleep_until(int (*cond)(void *), void *arg, long timeout)
{
	unsigned long start = jiffies;
	struct timespec deadline;
	struct task_struct *me = current;
	long left = timeout;

	kh_might_sleep("schedule");
	clock_gettime(CLOCK_REALTIME, &deadline);
	if (timeout != MAX_SCHEDULE_TIMEOUT) {
		long long ns = deadline.tv_nsec + (long long)timeout * 10000000LL;

		deadline.tv_sec += (time_t)(ns / 1000000000LL);
		deadline.tv_nsec = (long)(ns % 1000000000LL);
	}
	pthread_mutex_lock(&sleep_lock);
	for (;;) {
		long passed = (long)(jiffies - start);

		if (cond && cond(arg))
			break;
		if (signal_pending(me))
			break;
		if (timeout != MAX_SCHEDULE_TIMEOUT && passed >= timeout) {
			left = 0;
			break;
		}
		if (timeout == MAX_SCHEDULE_TIMEOUT) {
			pthread_cond_wait(&sleep_cv, &sleep_lock);
		} else if (pthread_cond_timedwait(&sleep_cv, &sleep_lock, &deadline) == ETIMEDOUT) {
			left = 0;
			break;
		}
	}
	pthread_mutex_unlock(&sleep_lock);
	if (left && timeout != MAX_SCHEDULE_TIMEOUT) {
		left = timeout - (long)(jiffies - start);
		if (left < 1)
			left = 1;
	}
	current->state = TASK_RUNNING;
	return left;
}

long schedule_timeout(long timeout)
{
	if (timeout < 0)
		timeout = 0;
	return sleep_until(NULL, NULL, timeout);
}

void schedule(void)
{
	kh_might_sleep("schedule");
	sched_yield();
}

void init_waitqueue_head(wait_queue_head_t *q)
{
	__atomic_store_n(&q->wakeups, 0, __ATOMIC_SEQ_CST);
	q->init = 1;
}

void wake_up(wait_queue_head_t *q)
{
	__atomic_add_fetch(&q->wakeups, 1, __ATOMIC_SEQ_CST);
	kh_wake_all();
}

void wake_up_interruptible(wait_queue_head_t *q)
{
	wake_up(q);
}

struct wq_wait {
	wait_queue_head_t *q;
	unsigned long seen;
};

static int wq_woken(void *arg)
{
	struct wq_wait *w = arg;

	return __atomic_load_n(&w->q->wakeups, __ATOMIC_SEQ_CST) != w->seen;
}

long interruptible_sleep_on_timeout(wait_queue_head_t *q, long timeout)
{
	struct wq_wait w = {q, __atomic_load_n(&q->wakeups, __ATOMIC_SEQ_CST)};

	return sleep_until(wq_woken, &w, timeout);
}

void sema_init(struct semaphore *sem, int val)
{
	__atomic_store_n(&sem->count, val, __ATOMIC_SEQ_CST);
}

int down_trylock(struct semaphore *sem)
{
	int c = __atomic_load_n(&sem->count, __ATOMIC_SEQ_CST);

	while (c > 0)
		if (__atomic_compare_exchange_n(&sem->count, &c, c - 1, 0, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST))
			return 0;
	return 1;
}

static int sem_ready(void *arg)
{
	return __atomic_load_n(&((struct semaphore *)arg)->count, __ATOMIC_SEQ_CST) > 0;
}

int down_interruptible(struct semaphore *sem)
{
	kh_might_sleep("down_interruptible");
	while (down_trylock(sem)) {
		sleep_until(sem_ready, sem, MAX_SCHEDULE_TIMEOUT);
		if (signal_pending(current) && !sem_ready(sem))
			return -EINTR;
	}
	return 0;
}

void down(struct semaphore *sem)
{
	kh_might_sleep("down");
	while (down_trylock(sem))
		sleep_until(sem_ready, sem, 1);
}

void up(struct semaphore *sem)
{
	__atomic_add_fetch(&sem->count, 1, __ATOMIC_SEQ_CST);
	kh_wake_all();
}

/* ---- kernel threads ---- */

struct thread_start {
	int (*fn)(void *);
	void *arg;
	pid_t pid;
	struct semaphore started;
};

static void *thread_main(void *p)
{
	struct thread_start *s = p;
	int (*fn)(void *) = s->fn;
	void *arg = s->arg;

	s->pid = current->pid;
	up(&s->started);
	fn(arg);
	return NULL;
}

pid_t kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	struct thread_start s = {fn, arg, 0, {0}};
	pthread_t t;

	(void)flags;
	if (pthread_create(&t, NULL, thread_main, &s))
		return -ENOMEM;
	pthread_detach(t);
	while (down_trylock(&s.started))
		sleep_until(sem_ready, &s.started, 1);
	return s.pid;
}

void daemonize(const char *name, ...)
{
	va_list ap;

	va_start(ap, name);
	vsnprintf(current->comm, sizeof(current->comm), name, ap);
	va_end(ap);
}

void udelay(unsigned long usecs)
{
	struct timespec ts = {(time_t)(usecs / 1000000), (long)(usecs % 1000000) * 1000};

	nanosleep(&ts, NULL); /* busy wait on the board: allowed anywhere */
}

void mdelay(unsigned long msecs)
{
	udelay(msecs * 1000);
}

void msleep(unsigned int msecs)
{
	kh_might_sleep("msleep");
	schedule_timeout((long)(msecs + 9) / 10);
}
