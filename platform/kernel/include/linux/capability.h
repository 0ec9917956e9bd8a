#ifndef _LINUX_CAPABILITY_H
#define _LINUX_CAPABILITY_H

#define CAP_NET_ADMIN 12
#define CAP_NET_RAW 13
#define CAP_SYS_ADMIN 21

#ifdef __cplusplus
extern "C" {
#endif

int capable(int cap);

#ifdef __cplusplus
}
#endif

#endif
