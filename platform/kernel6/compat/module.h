/*
 * Module entry and exit, and names the module uses that this kernel
 * keeps as macros.
 *
 * SHIM: module_init() records the loading process's network namespace
 * (the module's home, compat/netdev.h) before the module's init runs;
 * module_exit() runs the module's exit and then waits for every thread
 * and hook the bridge started, so no module text runs after unload.
 * node_set is the module's own name; this kernel's NUMA macro of that
 * name is not used.
 */
#ifndef KB_COMPAT_MODULE_H
#define KB_COMPAT_MODULE_H

#include <linux/module.h>
#include <linux/nodemask.h>

int kb_module_init(int (*fn)(void));
void kb_module_exit(void (*fn)(void));

#ifndef KB_BRIDGE
#undef module_init
#undef module_exit
#define module_init(fn)                                                                            \
	int init_module(void);                                                                     \
	int __init init_module(void)                                                               \
	{                                                                                          \
		return kb_module_init(fn);                                                         \
	}
#define module_exit(fn)                                                                            \
	void cleanup_module(void);                                                                 \
	void __exit cleanup_module(void)                                                           \
	{                                                                                          \
		kb_module_exit(fn);                                                                \
	}
#undef node_set
#endif

#endif
