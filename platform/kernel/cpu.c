/*
 * The one processor: interrupt masking, softirq context, the task record
 * of each thread, capabilities, the kernel log and the checks for code
 * that sleeps where it must not.
 *
 * DESIGN: a single "CPU" mutex stands for the processor.  A thread holds
 * it while it has interrupts masked, while it runs in softirq context (an
 * injected packet, a timer) and while it has bottom halves disabled; the
 * per-thread count of these reasons makes nesting free.  Process context
 * with interrupts enabled runs without it, as a process on the board can
 * be interrupted anywhere.
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <linux/kernel.h>
#include <linux/sched.h>
#include <linux/interrupt.h>
#include <linux/capability.h>
#include <linux/module.h>

#include "platform/kernel/khost.h"
#include "platform/kernel/kh_internal.h"

/* Tracks per thread why the processor is held, and reports code that breaks the rules. The
   interrupt, softirq and bottom-half calls each keep their own thread-local state and share
   cpu_acquire and cpu_release; kh_might_sleep reads that state and reports through kh_bug, which
   logs with printk. Task records are made on a thread's first kh_current call and stay on a list
   that find_task_by_pid and kill_proc search. The task list and the log have locks of their own,
   apart from the processor's. */
struct module __this_module = {"fastvo"};

static pthread_mutex_t cpu_lock = PTHREAD_MUTEX_INITIALIZER;
static _Thread_local int cpu_hold;
static _Thread_local int irq_off;
static _Thread_local int softirq_depth;
static _Thread_local int bh_depth;

static void cpu_acquire(void)
{
	/* Only the step from 0 to 1 locks, because the mutex is not recursive. Masking interrupts
	   inside a softirq takes the count from 1 to 2 and leaves the mutex alone. */
	if (cpu_hold++ == 0)
		pthread_mutex_lock(&cpu_lock);
}

static void cpu_release(void)
{
	if (cpu_hold <= 0)
		kh_bug(__FILE__, __LINE__, "CPU released more often than taken");
	if (--cpu_hold == 0)
		pthread_mutex_unlock(&cpu_lock);
}

/* irq_off is a flag, not a count, so a thread's nested saves take one hold between them. The outer
   save returns 0 and the inner 1; restoring 1 then changes nothing, and restoring 0 gives the hold
   back. */
unsigned long kh_irq_save(void)
{
	unsigned long prev = (unsigned long)irq_off;

	if (!irq_off) {
		cpu_acquire();
		irq_off = 1;
	}
	return prev;
}

void kh_irq_restore(unsigned long flags)
{
	/* Works in both directions: nonzero flags mask interrupts again if they were enabled in the
	   meantime. */
	if (flags) {
		if (!irq_off) {
			cpu_acquire();
			irq_off = 1;
		}
	} else if (irq_off) {
		irq_off = 0;
		cpu_release();
	}
}

int kh_irqs_disabled(void)
{
	return irq_off;
}

int kh_in_softirq(void)
{
	return softirq_depth > 0 || bh_depth > 0;
}

/* Waits while another thread holds the processor, so a packet or timer cannot run in the middle of
   that thread's masked section. */
void kh_softirq_enter(void)
{
	cpu_acquire();
	softirq_depth++;
}

void kh_softirq_exit(void)
{
	if (softirq_depth <= 0)
		kh_bug(__FILE__, __LINE__, "softirq exit without enter");
	softirq_depth--;
	cpu_release();
}

void kh_bh_disable(void)
{
	cpu_acquire();
	bh_depth++;
}

void kh_bh_enable(void)
{
	if (bh_depth <= 0)
		kh_bug(__FILE__, __LINE__, "bottom halves enabled more often than disabled");
	bh_depth--;
	cpu_release();
}

/* ---- violations ---- */

static int abort_on_bug = 1;
static long bug_count;

void kh_set_abort_on_bug(int on)
{
	__atomic_store_n(&abort_on_bug, on, __ATOMIC_SEQ_CST);
}

long kh_bug_count(void)
{
	return __atomic_load_n(&bug_count, __ATOMIC_SEQ_CST);
}

/* Counts and logs first, so the report exists whether or not the process aborts. With aborting
   switched off this returns, and the caller carries on past the violation. */
void kh_bug(const char *file, int line, const char *what)
{
	__atomic_add_fetch(&bug_count, 1, __ATOMIC_SEQ_CST);
	printk(KERN_CRIT "BUG: %s at %s:%d\n", what, file, line);
	if (__atomic_load_n(&abort_on_bug, __ATOMIC_SEQ_CST)) {
		fprintf(stderr, "kernel layer: BUG: %s at %s:%d\n", what, file, line);
		abort();
	}
}

void kh_might_sleep(const char *what)
{
	char text[160];

	if (!irq_off && softirq_depth == 0 && bh_depth == 0)
		return;
	/* Masked interrupts are named first when several reasons apply; disabled bottom halves are
	   reported as softirq. */
	snprintf(text, sizeof(text), "sleeping function %s called from invalid context (%s)", what,
		 irq_off ? "interrupts masked" : "softirq");
	kh_bug(__FILE__, __LINE__, text);
}

/* ---- tasks ---- */

struct kh_task {
	struct task_struct task;
	struct kh_task *next;
};

static pthread_mutex_t task_lock = PTHREAD_MUTEX_INITIALIZER;
static struct kh_task *tasks;
static _Thread_local struct kh_task *self;

/* The first call in a thread creates its record, with CAP_NET_ADMIN set; later calls return the
   cached pointer without a lock. Records are never taken off the list, so a pointer from
   find_task_by_pid stays valid after task_lock is dropped. */
struct task_struct *kh_current(void)
{
	if (!self) {
		struct kh_task *t = calloc(1, sizeof(*t));

		if (!t)
			abort();
		/* The thread id, not the process id, so each thread looks like a task of its own. */
		t->task.pid = (pid_t)syscall(SYS_gettid);
		pthread_getname_np(pthread_self(), t->task.comm, sizeof(t->task.comm));
		t->task.cap_effective = 1u << CAP_NET_ADMIN;
		pthread_mutex_lock(&task_lock);
		/* Added at the front, so if the system reuses a thread id the search meets the newer
		   record first. */
		t->next = tasks;
		tasks = t;
		pthread_mutex_unlock(&task_lock);
		self = t;
	}
	return &self->task;
}

struct task_struct *find_task_by_pid(pid_t pid)
{
	struct kh_task *t;

	pthread_mutex_lock(&task_lock);
	for (t = tasks; t; t = t->next)
		if (t->task.pid == pid)
			break;
	pthread_mutex_unlock(&task_lock);
	return t ? &t->task : NULL;
}

/* Signal n sets bit n - 1, so signal 9 sets bit 8. A number outside 1 to 64 sets nothing but still
   wakes the sleepers and returns 0. A thread that has not yet called kh_current has no record and
   gives -ESRCH. */
int kill_proc(pid_t pid, int sig, int priv)
{
	struct task_struct *t = find_task_by_pid(pid);

	(void)priv;
	if (!t)
		return -ESRCH;
	if (sig > 0 && sig <= 64)
		__atomic_or_fetch(&t->sigpending, 1ul << (sig - 1), __ATOMIC_SEQ_CST);
	/* Must follow the bit being set, so that a woken thread finds the signal when it tests
	   signal_pending. */
	kh_wake_all();
	return 0;
}

int signal_pending(struct task_struct *p)
{
	return __atomic_load_n(&p->sigpending, __ATOMIC_SEQ_CST) != 0;
}

void flush_signals(struct task_struct *p)
{
	__atomic_store_n(&p->sigpending, 0, __ATOMIC_SEQ_CST);
}

/* Nothing to do: kill_proc marks signals pending without consulting a mask. */
void allow_signal(int sig)
{
	(void)sig;
}

void set_current_state(long state)
{
	current->state = state;
}

void kh_set_capable(int on)
{
	struct task_struct *t = current;

	if (on)
		t->cap_effective |= 1u << CAP_NET_ADMIN;
	else
		t->cap_effective &= ~(1u << CAP_NET_ADMIN);
}

int capable(int cap)
{
	/* The range check comes first because shifting a 32-bit value by 32 or more is undefined. */
	return cap >= 0 && cap < 32 && (current->cap_effective & (1u << cap)) != 0;
}

/* ---- kernel log ---- */

#define LOG_MAX (1u << 20)

static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
static char *log_buf;
static size_t log_len;
static int log_echo;

void kh_printk_echo(int on)
{
	__atomic_store_n(&log_echo, on, __ATOMIC_SEQ_CST);
}

int vprintk(const char *fmt, va_list args)
{
	char line[1024];
	int n = vsnprintf(line, sizeof(line), fmt, args);
	size_t len;

	if (n < 0)
		return n;
	/* vsnprintf returns the length it wanted, not what it stored: a 1500-byte message gives n =
	   1500 but len = 1023. */
	len = (size_t)n < sizeof(line) ? (size_t)n : sizeof(line) - 1;
	pthread_mutex_lock(&log_lock);
	if (!log_buf)
		log_buf = malloc(LOG_MAX);
	if (log_buf) {
		/* A line is at most 1023 bytes, so this is reached only with the log far beyond half full,
		   and subtracting half cannot underflow. */
		if (log_len + len >= LOG_MAX) {
			/* keep the newer half */
			memmove(log_buf, log_buf + LOG_MAX / 2, log_len - LOG_MAX / 2);
			log_len -= LOG_MAX / 2;
		}
		memcpy(log_buf + log_len, line, len);
		log_len += len;
	}
	pthread_mutex_unlock(&log_lock);
	if (__atomic_load_n(&log_echo, __ATOMIC_SEQ_CST))
		fprintf(stderr, "%s", line);
	return (int)len;
}

int printk(const char *fmt, ...)
{
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

/* Copies the newest cap - 1 bytes and leaves the log as it was, so repeated reads see the same
   text. With cap 0 not even the terminator is written. */
size_t kh_printk_read(char *buf, size_t cap)
{
	size_t n;

	if (!cap)
		return 0;
	pthread_mutex_lock(&log_lock);
	n = log_len < cap - 1 ? log_len : cap - 1;
	/* The test also covers a log_buf that is still NULL, as log_len is 0 until it has been
	   allocated. */
	if (n)
		memcpy(buf, log_buf + log_len - n, n);
	pthread_mutex_unlock(&log_lock);
	buf[n] = 0;
	return n;
}

void kh_printk_clear(void)
{
	pthread_mutex_lock(&log_lock);
	log_len = 0;
	pthread_mutex_unlock(&log_lock);
}
