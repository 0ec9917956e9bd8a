#ifndef _ASM_SEMAPHORE_H
#define _ASM_SEMAPHORE_H

#ifdef __cplusplus
extern "C" {
#endif

struct semaphore {
	volatile int count;
};

void sema_init(struct semaphore *sem, int val);
void down(struct semaphore *sem);
int down_interruptible(struct semaphore *sem);
int down_trylock(struct semaphore *sem);
void up(struct semaphore *sem);

#define init_MUTEX(sem) sema_init(sem, 1)
#define init_MUTEX_LOCKED(sem) sema_init(sem, 0)

#ifdef __cplusplus
}
#endif

#endif
