// Thread start-up for the link's threads.
#pragma once

#include <pthread.h>

// Creates a joinable thread with a 256 KiB stack at real-time priority 8;
// where that priority cannot be had, with inherited scheduling. 0 or -1.
int ptThreadCreate(pthread_t* t, void* (*fn)(void*), void* arg);
// Registers the calling thread's name with the thread registry.
void ptThreadRegister(const char* name);
