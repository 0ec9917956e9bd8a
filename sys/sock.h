// Thin socket and sleeping wrappers used by the terminal lines and the
// maintenance console's TCP service.
#pragma once

#include <cstdint>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>

struct sockaddr_in;

// Address given to SOCK_Bind: port and address in host order.
struct SockAddrHost {
    uint16_t wFamily;
    uint16_t wPort;
    uint32_t dwAddr;
};

int SOCK_TcpSocket(void);
// Returns fd, or -1 when bind fails.
int SOCK_Bind(int fd, const SockAddrHost* addr);
int SOCK_Listen(int fd, int backlog);
int SOCK_Fcntl(int fd, int cmd, int arg);
int SOCK_Accept(int fd, struct sockaddr* addr, socklen_t* len);
int SOCK_Close(int fd);
// recv; EAGAIN (nothing waiting on a non-blocking socket) gives 0.
int SOCK_Recv(int fd, void* buf, int n, int flags);
int SOCK_Send(int fd, const void* buf, int n, int flags);
int SOCK_RecvFrom(int fd, void* buf, int n, int flags);
int SOCK_SendTo(int fd, const void* buf, int n, int flags, const struct sockaddr* to);
// Sends a UDP datagram framed by hand for the next-hop MAC, out of eth0.
int SOCK_SendToViaMac(int fd, const void* buf, int n, int flags, const struct sockaddr* to,
                      const uint8_t mac[6]);
int SOCK_GetPeerName(int fd, struct sockaddr* addr, socklen_t* len);
// Copies a 16-byte socket address; returns 16.
int SOCK_CopyAddr(struct sockaddr* dst, const struct sockaddr* src);
int SOCK_SetKeepAlive(int fd, int on);
// select with a time-out of ticks x 10 ms.
int SOCK_SelectTicks(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, uint32_t ticks);
// 1 while the peer of a connected socket is there, 0 once it has closed
// or reset the connection (or there is no peer).
int SOCK_PeerAlive(int fd);

void SYS_MsSleep(int32_t ms);
