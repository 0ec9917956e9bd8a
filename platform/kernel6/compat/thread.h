/*
 * Kernel threads.  The board starts one with kernel_thread() and learns
 * its pid.
 *
 * SHIM: kernel_thread() starts a kthread that runs the function; when it
 * returns, the thread ends inside the kernel (never again in the module's
 * text), and module unload waits for every thread started so.  The flags
 * are not used.
 */
#ifndef KB_COMPAT_THREAD_H
#define KB_COMPAT_THREAD_H

#include <linux/kthread.h>

int kb_kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
void kb_threads_wait(void);

#ifndef KB_BRIDGE
#define kernel_thread kb_kernel_thread
#endif

#endif
