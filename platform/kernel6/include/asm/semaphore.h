/* Counting semaphores moved to <linux/semaphore.h>. */
#ifndef KB_ASM_SEMAPHORE_H
#define KB_ASM_SEMAPHORE_H
#include <linux/semaphore.h>
#endif
