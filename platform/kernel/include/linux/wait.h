#ifndef _LINUX_WAIT_H
#define _LINUX_WAIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* A wait queue: sleepers wait on the layer's condition for a wake-up count. */
typedef struct {
	volatile unsigned long wakeups;
	int init;
} wait_queue_head_t;

void init_waitqueue_head(wait_queue_head_t *q);
void wake_up(wait_queue_head_t *q);
void wake_up_interruptible(wait_queue_head_t *q);
/* Sleeps until woken, a signal or the timeout (jiffies); returns the jiffies left. */
long interruptible_sleep_on_timeout(wait_queue_head_t *q, long timeout);

#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head_t name = {0, 0}

#ifdef __cplusplus
}
#endif

#endif
