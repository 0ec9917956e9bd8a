// Socket and sleeping wrappers.
//
// DESIGN: the board kernel told a closed remote session through a private
// socket option. Here SOCK_PeerAlive asks TCP_INFO for the connection
// state and peeks for a pending reset: a peer that has closed or reset is
// gone; any socket the check cannot judge counts as alive.
#include "sys/sock.h"

#include "sys/rawpkt.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

int SOCK_TcpSocket(void)
{
    return ::socket(AF_INET, SOCK_STREAM, 0);
}

int SOCK_Bind(int fd, const SockAddrHost* addr)
{
    if (!addr) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = addr->wFamily;
    sa.sin_port = htons(addr->wPort);
    sa.sin_addr.s_addr = htonl(addr->dwAddr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return -1;
    return fd;
}

int SOCK_Listen(int fd, int backlog)
{
    return ::listen(fd, backlog);
}

int SOCK_Fcntl(int fd, int cmd, int arg)
{
    return ::fcntl(fd, cmd, arg);
}

int SOCK_Accept(int fd, struct sockaddr* addr, socklen_t* len)
{
    return ::accept(fd, addr, len);
}

int SOCK_Close(int fd)
{
    return ::close(fd);
}

int SOCK_Recv(int fd, void* buf, int n, int flags)
{
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t r = ::recv(fd, buf, static_cast<size_t>(n), flags);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return static_cast<int>(r);
}

int SOCK_Send(int fd, const void* buf, int n, int flags)
{
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::send(fd, buf, static_cast<size_t>(n), flags | MSG_NOSIGNAL));
}

int SOCK_RecvFrom(int fd, void* buf, int n, int flags)
{
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_in from;
    socklen_t len = sizeof from;
    return static_cast<int>(
        ::recvfrom(fd, buf, static_cast<size_t>(n), flags, reinterpret_cast<sockaddr*>(&from), &len));
}

int SOCK_SendTo(int fd, const void* buf, int n, int flags, const struct sockaddr* to)
{
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(
        ::sendto(fd, buf, static_cast<size_t>(n), flags | MSG_NOSIGNAL, to, sizeof(sockaddr_in)));
}

int SOCK_SendToViaMac(int fd, const void* buf, int n, int flags, const struct sockaddr* to,
                      const uint8_t mac[6])
{
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    return raw_udp_sendto(fd, 0, buf, static_cast<uint32_t>(n), flags,
                          reinterpret_cast<const sockaddr_in*>(to), sizeof(sockaddr_in), mac);
}

int SOCK_GetPeerName(int fd, struct sockaddr* addr, socklen_t* len)
{
    return ::getpeername(fd, addr, len);
}

int SOCK_CopyAddr(struct sockaddr* dst, const struct sockaddr* src)
{
    std::memcpy(dst, src, sizeof(sockaddr_in));
    return static_cast<int>(sizeof(sockaddr_in));
}

int SOCK_SetKeepAlive(int fd, int on)
{
    int v = on != 0;
    return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v);
}

int SOCK_SelectTicks(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, uint32_t ticks)
{
    uint64_t ms = static_cast<uint64_t>(ticks) * 10;
    timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::select(nfds, rd, wr, ex, &tv);
}

int SOCK_PeerAlive(int fd)
{
    sockaddr_storage peer;
    socklen_t plen = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0)
        return 0;
    tcp_info ti;
    socklen_t tlen = sizeof ti;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &tlen) == 0 && tlen >= 1) {
        switch (ti.tcpi_state) {
        case TCP_CLOSE_WAIT:
        case TCP_CLOSE:
        case TCP_LAST_ACK:
        case TCP_CLOSING:
        case TCP_TIME_WAIT:
            return 0;
        default:
            break;
        }
    }
    int type = 0;
    socklen_t ol = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &ol) != 0 || type != SOCK_STREAM)
        return 1;
    char c;
    ssize_t r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0)
        return 0; // end of stream: the peer has closed
    if (r < 0 && (errno == ECONNRESET || errno == ENOTCONN || errno == EPIPE))
        return 0;
    return 1;
}

void SYS_MsSleep(int32_t ms)
{
    if (ms <= 0)
        return;
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
