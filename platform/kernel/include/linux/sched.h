/*
 * Tasks.  Hosted, every thread that enters the module has a task record
 * (current): process id, name, capabilities and a pending-signal word.
 * kernel_thread() starts a pthread that runs in process context.
 */
#ifndef _LINUX_SCHED_H
#define _LINUX_SCHED_H

#include <linux/types.h>
#include <linux/jiffies.h>
#include <linux/capability.h>
#include <linux/wait.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TASK_RUNNING 0
#define TASK_INTERRUPTIBLE 1
#define TASK_UNINTERRUPTIBLE 2

#define TASK_COMM_LEN 16

#define CLONE_FS 0x00000200
#define CLONE_FILES 0x00000400
#define CLONE_SIGHAND 0x00000800
#define CLONE_KERNEL (CLONE_FS | CLONE_FILES | CLONE_SIGHAND)

#define SIGKILL 9
#define SIGTERM 15

#define MAX_SCHEDULE_TIMEOUT 0x7fffffffL

struct task_struct {
	pid_t pid;
	char comm[TASK_COMM_LEN];
	unsigned int cap_effective;
	volatile long state;
	volatile unsigned long sigpending; /* bit n-1: signal n */
};

struct task_struct *kh_current(void);
#define current (kh_current())

void set_current_state(long state);
#define __set_current_state(s) set_current_state(s)
int signal_pending(struct task_struct *p);
void flush_signals(struct task_struct *p);
void allow_signal(int sig);

long schedule_timeout(long timeout);
void schedule(void);

pid_t kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
void daemonize(const char *name, ...) __attribute__((format(printf, 1, 2)));
int kill_proc(pid_t pid, int sig, int priv);
struct task_struct *find_task_by_pid(pid_t pid);

#ifdef __cplusplus
}
#endif

#endif
