#ifndef _LINUX_STRING_H
#define _LINUX_STRING_H
/* memset, memcpy, memcmp, strlen, strstr, ... as the kernel's lib/string.c gives them. */
#include <string.h>
#include <linux/types.h>
#endif
