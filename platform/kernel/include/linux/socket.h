#ifndef _LINUX_SOCKET_H
#define _LINUX_SOCKET_H

#define AF_UNSPEC 0
#define AF_INET 2
#define PF_UNSPEC 0
#define PF_INET 2

struct sockaddr;

#endif
