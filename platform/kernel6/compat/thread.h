/*
 * Kernel threads.  The board starts one with kernel_thread() and learns
 * its pid.
 *
 * SHIM: kernel_thread() starts a kthread that runs the function; when it
 * returns, the thread ends inside the kernel (never again in the module's
 * text), and module unload waits for every thread started so.  The flags
 * are not used.
 */
#ifndef KC_COMPAT_THREAD_H
#define KC_COMPAT_THREAD_H

#include <linux/kthread.h>

int kc_kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
void kc_threads_wait(void);

#ifndef KC_BRIDGE
#define kernel_thread kc_kernel_thread
#endif

#endif
