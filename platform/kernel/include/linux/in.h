#ifndef _LINUX_IN_H
#define _LINUX_IN_H

#include <linux/types.h>
#include <linux/socket.h>
#include <asm/byteorder.h>

enum {
	IPPROTO_IP = 0,
	IPPROTO_ICMP = 1,
	IPPROTO_IGMP = 2,
	IPPROTO_TCP = 6,
	IPPROTO_UDP = 17,
	IPPROTO_ESP = 50,
	IPPROTO_AH = 51,
	IPPROTO_RAW = 255,
};

struct in_addr {
	__u32 s_addr;
};

#define INADDR_ANY ((u32)0x00000000)
#define MULTICAST(x) (((x)&htonl(0xf0000000)) == htonl(0xe0000000))
#define LOOPBACK(x) (((x)&htonl(0xff000000)) == htonl(0x7f000000))

#endif
