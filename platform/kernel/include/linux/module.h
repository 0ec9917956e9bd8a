/*
 * Module entry points.  Hosted, module_init and module_exit give the
 * program init_module() and cleanup_module(), which the host (a test or
 * fastvod) calls to load and unload the module.
 */
#ifndef _LINUX_MODULE_H
#define _LINUX_MODULE_H

#include <linux/types.h>
#include <linux/init.h>
#include <linux/kernel.h>

struct module {
	const char *name;
};

#ifdef __cplusplus
extern "C" {
#endif
extern struct module __this_module;
int init_module(void);
void cleanup_module(void);
#ifdef __cplusplus
}
#endif

#define THIS_MODULE (&__this_module)

#define module_init(fn)                                                                            \
	int init_module(void)                                                                      \
	{                                                                                          \
		return fn();                                                                       \
	}
#define module_exit(fn)                                                                            \
	void cleanup_module(void)                                                                  \
	{                                                                                          \
		fn();                                                                              \
	}

#define MODULE_LICENSE(x)
#define MODULE_AUTHOR(x)
#define MODULE_DESCRIPTION(x)
#define MODULE_PARM_DESC(x, y)
#define EXPORT_SYMBOL(x)
#define EXPORT_SYMBOL_GPL(x)
#define try_module_get(m) 1
#define module_put(m) ((void)0)

#endif
