// Thread start-up shared by the console tasks.
#pragma once

#include <cstddef>
#include <pthread.h>

// The board's stack sizes, scaled for this machine's larger frames (the
// configuration store and the console print keep kilobytes on the stack);
// sanitizer builds need more still.
inline size_t maint_stack(size_t n)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return n * 16;
#else
    return n * 4;
#endif
}
