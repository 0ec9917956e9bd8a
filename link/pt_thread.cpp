// Link thread start-up (see pt_thread.h).
#include "link/pt_thread.h"

#include <sched.h>

#include "sys/threadreg.h"

int ptThreadCreate(pthread_t* t, void* (*fn)(void*), void* arg)
{
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setstacksize(&a, 0x40000);
    pthread_attr_setinheritsched(&a, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&a, SCHED_FIFO);
    struct sched_param sp = {};
    sp.sched_priority = 8;
    pthread_attr_setschedparam(&a, &sp);
    int rc = pthread_create(t, &a, fn, arg);
    if (rc != 0) {
        pthread_attr_setinheritsched(&a, PTHREAD_INHERIT_SCHED);
        rc = pthread_create(t, &a, fn, arg);
    }
    pthread_attr_destroy(&a);
    return rc == 0 ? 0 : -1;
}

void ptThreadRegister(const char* name)
{
    thread_register(name);
}
