/*
 * Kernel threads of the board's form on this kernel (compat/thread.h).
 * Each thread has a slot; the thread runs the module's function and ends
 * with kthread_complete_and_exit(), so once its completion is seen no
 * module text is left to run.
 */

#include <linux/completion.h>
#include <linux/mutex.h>
#include "platform/kernel6/compat.h"

struct kb_thread {
	int (*fn)(void *);
	void *arg;
	struct completion done;
	struct list_head list;
};

static LIST_HEAD(kb_threads); /* guarded by kb_threads_mutex */
static DEFINE_MUTEX(kb_threads_mutex);

static int kb_thread_main(void *data)
{
	struct kb_thread *t = data;

	t->fn(t->arg);
	kthread_complete_and_exit(&t->done, 0);
}

int kb_kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	struct task_struct *task;
	struct kb_thread *t;

	(void)flags;
	t = kzalloc(sizeof(*t), GFP_KERNEL); /* freed by kb_threads_wait */
	if (!t)
		return -ENOMEM;
	t->fn = fn;
	t->arg = arg;
	init_completion(&t->done);
	mutex_lock(&kb_threads_mutex);
	list_add_tail(&t->list, &kb_threads);
	mutex_unlock(&kb_threads_mutex);
	task = kthread_run(kb_thread_main, t, "fastvo");
	if (IS_ERR(task)) {
		mutex_lock(&kb_threads_mutex);
		list_del(&t->list);
		mutex_unlock(&kb_threads_mutex);
		kfree(t);
		return (int)PTR_ERR(task);
	}
	return task_pid_nr(task);
}

/* Waits for every thread started so far to end; process context. */
void kb_threads_wait(void)
{
	struct kb_thread *t, *n;
	LIST_HEAD(done);

	mutex_lock(&kb_threads_mutex);
	list_splice_init(&kb_threads, &done);
	mutex_unlock(&kb_threads_mutex);
	list_for_each_entry_safe(t, n, &done, list) {
		wait_for_completion(&t->done);
		list_del(&t->list);
		kfree(t);
	}
}
