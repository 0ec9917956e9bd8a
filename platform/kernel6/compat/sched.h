/*
 * Tasks.  The board finds a task by its process id with
 * find_task_by_pid(); this kernel looks the pid up first.  The caller is
 * in a masked section, which is a read-side section of RCU here.
 */
#ifndef KB_COMPAT_SCHED_H
#define KB_COMPAT_SCHED_H

#include <linux/pid.h>
#include <linux/sched.h>

#ifndef KB_BRIDGE
#define find_task_by_pid(nr) pid_task(find_vpid(nr), PIDTYPE_PID)
#endif

#endif
