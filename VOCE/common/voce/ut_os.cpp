// UT operating-system wrappers: threads, semaphores, mutexes, time.
#include "VOCE/common/voce/ut.h"

#include <cerrno>
#include <cstdlib>

UT_Thread* UT_CreateThread(UT_ThreadEntry entry, void* arg)
{
    auto* h = static_cast<UT_Thread*>(calloc(1, sizeof(UT_Thread)));
    if (!h)
        return nullptr;
    if (pthread_create(&h->thread, nullptr, entry, arg) != 0) {
        free(h);
        return nullptr;
    }
    return h;
}

int UT_CancelThread(UT_Thread* handle)
{
    if (!handle)
        return -1;
    return pthread_cancel(handle->thread);
}

int UT_JoinThread(UT_Thread* handle)
{
    if (!handle)
        return -1;
    return pthread_join(handle->thread, nullptr);
}

UT_Sem* UT_SemInit(uint32_t count)
{
    auto* s = static_cast<UT_Sem*>(calloc(1, sizeof(UT_Sem)));
    if (!s)
        return nullptr;
    if (sem_init(&s->sem, 0, count) != 0) {
        free(s);
        return nullptr;
    }
    return s;
}

int UT_SemWait(UT_Sem* sem, int32_t timeout_ms)
{
    if (!sem) {
        UT_ErrorLog(UT_MOD_UT, "UT_SemWait:SSem pointer is NULL\n");
        return -1;
    }
    int rc;
    if (timeout_ms == UT_WAIT_FOREVER) {
        do
            rc = sem_wait(&sem->sem);
        while (rc != 0 && errno == EINTR);
        return rc;
    }
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    int64_t ns = until.tv_nsec + int64_t(timeout_ms < 0 ? 0 : timeout_ms) % 1000 * 1000000;
    until.tv_sec += (timeout_ms < 0 ? 0 : timeout_ms) / 1000 + ns / 1000000000;
    until.tv_nsec = ns % 1000000000;
    do
        rc = sem_clockwait(&sem->sem, CLOCK_MONOTONIC, &until);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : -1;
}

int UT_SemPost(UT_Sem* sem)
{
    if (!sem) {
        UT_ErrorLog(UT_MOD_UT, "UT_SemPost:SSem pointer is NULL\n");
        return -1;
    }
    return sem_post(&sem->sem);
}

void UT_SemDestroy(UT_Sem* sem)
{
    if (!sem)
        return;
    sem_destroy(&sem->sem);
    free(sem);
}

UT_Mutex* UT_MutexInit(void)
{
    auto* m = static_cast<UT_Mutex*>(calloc(1, sizeof(UT_Mutex)));
    if (!m)
        return nullptr;
    if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
        free(m);
        return nullptr;
    }
    return m;
}

int UT_MutexLock(UT_Mutex* mutex)
{
    if (!mutex)
        return -1;
    int rc = pthread_mutex_lock(&mutex->mutex);
    if (rc != 0)
        UT_ErrorLog(UT_MOD_UT, "ERROR while locking Mutex\n");
    return rc;
}

int UT_MutexUnlock(UT_Mutex* mutex)
{
    if (!mutex)
        return 0;
    return pthread_mutex_unlock(&mutex->mutex);
}

void UT_MutexDestroy(UT_Mutex* mutex)
{
    if (mutex)
        pthread_mutex_destroy(&mutex->mutex);
}

int UT_GetTime(struct timespec* ts)
{
    if (!ts)
        return -1;
    return clock_gettime(CLOCK_REALTIME, ts);
}
