/* Counting semaphores moved to <linux/semaphore.h>. */
#ifndef KC_ASM_SEMAPHORE_H
#define KC_ASM_SEMAPHORE_H
#include <linux/semaphore.h>
#endif
