/*
 * The module's kernel interfaces on a current Linux kernel, included
 * ahead of every source of fastvo.ko (Kbuild's -include).
 *
 * The module's C is written against the older kernel interfaces of the
 * board; each header under compat/ bridges one interface (netfilter
 * hooks, /proc files, timers, character devices, socket buffers,
 * threads, time, user copies, network devices, masking) by giving the
 * older names on this kernel.  Every kernel header the module uses is
 * read first, so the renames below never reach the kernel's own text.
 * The bridge's own sources (KB_BRIDGE) see the types, not the renames.
 */
#ifndef KB_COMPAT_H
#define KB_COMPAT_H

#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/init.h>
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/string.h>
#include <linux/slab.h>
#include <linux/list.h>
#include <linux/sched.h>
#include <linux/sched/task_stack.h>
#include <linux/sched/signal.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/timer.h>
#include <linux/jiffies.h>
#include <linux/time.h>
#include <linux/ktime.h>
#include <linux/timekeeping.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/if_ether.h>
#include <linux/netfilter.h>
#include <linux/netfilter_ipv4.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/udp.h>
#include <linux/tcp.h>
#include <linux/socket.h>
#include <linux/sockios.h>
#include <linux/semaphore.h>
#include <linux/kthread.h>
#include <linux/uaccess.h>
#include <linux/random.h>
#include <linux/nodemask.h>
#include <linux/stdarg.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <asm/io.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/byteorder.h>
#include <linux/atomic.h>

#include "platform/kernel6/compat/mask.h"
#include "platform/kernel6/compat/netfilter.h"
#include "platform/kernel6/compat/proc.h"
#include "platform/kernel6/compat/chrdev.h"
#include "platform/kernel6/compat/timer.h"
#include "platform/kernel6/compat/thread.h"
#include "platform/kernel6/compat/skb.h"
#include "platform/kernel6/compat/netdev.h"
#include "platform/kernel6/compat/time.h"
#include "platform/kernel6/compat/uaccess.h"
#include "platform/kernel6/compat/ptrace.h"
#include "platform/kernel6/compat/sched.h"
#include "platform/kernel6/compat/module.h"

#endif
