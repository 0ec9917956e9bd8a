/*
 * User copies.  The board's access_ok() takes the kind of access first;
 * this kernel checks the range alone.  Both forms are accepted.
 */
#ifndef KB_COMPAT_UACCESS_H
#define KB_COMPAT_UACCESS_H

#include <linux/uaccess.h>

#define VERIFY_READ 0
#define VERIFY_WRITE 1

#ifndef KB_BRIDGE
#define kb_access_ok3(type, addr, size) ((void)(type), __access_ok(addr, size))
#define kb_access_ok2(addr, size) __access_ok(addr, size)
#define kb_access_pick(_1, _2, _3, name, ...) name
#undef access_ok
#define access_ok(...)                                                                             \
	likely(kb_access_pick(__VA_ARGS__, kb_access_ok3, kb_access_ok2, _)(__VA_ARGS__))
#endif

#endif
