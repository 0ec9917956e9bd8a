/* Shared between the kernel layer's own files. */
#ifndef PLATFORM_KERNEL_KH_INTERNAL_H
#define PLATFORM_KERNEL_KH_INTERNAL_H

#include <linux/types.h>

/* Wake every sleeper of the layer (signals, wait queues, semaphores). */
void kh_wake_all(void);

#endif
