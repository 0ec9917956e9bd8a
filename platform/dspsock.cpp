// Hosted DSPE socket: one SOCK_SEQPACKET connection to dspsim per socket.
#include "platform/dspsock.h"

#include "platform/board.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kTagFrame = 1;
constexpr uint32_t kTagTarget = 2;
constexpr size_t kAddrLen = 24;
constexpr size_t kMaxDatagram = 1 << 17;

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

int dspe_socket(int family, int type, int protocol)
{
    (void)type;
    (void)protocol;
    if (family != DSPE_FAMILY) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string path = plat_path("/dspsim.sock");
    if (path.size() >= sizeof sa.sun_path) {
        close(fd);
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int dspe_setsockopt(int fd, int level, int opt, const void* val, socklen_t len)
{
    if (level != DSPE_SOL || opt != DSPE_OPT_TARGET || len != 16 || !val) {
        errno = EINVAL;
        return -1;
    }
    std::vector<uint8_t> b;
    put32(b, kTagTarget);
    b.insert(b.end(), static_cast<const uint8_t*>(val), static_cast<const uint8_t*>(val) + 16);
    return send(fd, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()) ? 0 : -1;
}

ssize_t dspe_sendmsg(int fd, const struct msghdr* msg, int flags)
{
    if (!msg || !msg->msg_name || msg->msg_namelen < kAddrLen) {
        errno = EINVAL;
        return -1;
    }
    std::vector<uint8_t> b;
    size_t total = 0;
    for (size_t i = 0; i < msg->msg_iovlen; ++i)
        total += msg->msg_iov[i].iov_len;
    b.reserve(12 + kAddrLen + total + 4 * msg->msg_iovlen);
    put32(b, kTagFrame);
    auto* a = static_cast<const uint8_t*>(msg->msg_name);
    b.insert(b.end(), a, a + kAddrLen);
    put32(b, uint32_t(msg->msg_iovlen));
    put32(b, uint32_t(msg->msg_iovlen));
    for (size_t i = 0; i < msg->msg_iovlen; ++i) {
        auto* p = static_cast<const uint8_t*>(msg->msg_iov[i].iov_base);
        put32(b, uint32_t(msg->msg_iov[i].iov_len));
        b.insert(b.end(), p, p + msg->msg_iov[i].iov_len);
    }
    if (b.size() > kMaxDatagram) {
        errno = EMSGSIZE;
        return -1;
    }
    ssize_t n = send(fd, b.data(), b.size(), (flags & MSG_DONTWAIT) | MSG_NOSIGNAL);
    return n < 0 ? -1 : ssize_t(total);
}

ssize_t dspe_recvmsg(int fd, struct msghdr* msg, int flags)
{
    if (!msg) {
        errno = EINVAL;
        return -1;
    }
    static thread_local std::vector<uint8_t> buf(kMaxDatagram);
    ssize_t n = recv(fd, buf.data(), buf.size(), flags & MSG_DONTWAIT);
    if (n == 0) {
        // dspsim went away: the descriptor stays readable, so slow the
        // reader down instead of letting it spin.
        usleep(100000);
        errno = ENOTCONN;
        return -1;
    }
    if (n < 0)
        return -1;
    const uint8_t* p = buf.data();
    const uint8_t* end = p + n;
    if (n < ssize_t(4 + kAddrLen + 8) || get32(p) != kTagFrame) {
        errno = EPROTO;
        return -1;
    }
    p += 4;
    if (msg->msg_name && msg->msg_namelen > 0)
        memcpy(msg->msg_name, p, msg->msg_namelen < kAddrLen ? msg->msg_namelen : kAddrLen);
    msg->msg_namelen = kAddrLen;
    p += kAddrLen;
    uint32_t count = get32(p);
    uint32_t nvec = get32(p + 4);
    p += 8;
    if (msg->msg_control)
        memcpy(msg->msg_control, &count, sizeof count);
    msg->msg_flags = 0;
    size_t offset = 0;   // where vector k starts in the caller's layout
    size_t result = 0;
    for (uint32_t k = 0; k < nvec; ++k) {
        if (end - p < 4)
            break;
        uint32_t len = get32(p);
        p += 4;
        if (len > size_t(end - p))
            len = uint32_t(end - p);
        if (k < msg->msg_iovlen) {
            size_t room = msg->msg_iov[k].iov_len;
            memcpy(msg->msg_iov[k].iov_base, p, len < room ? len : room);
            if (len > room)
                msg->msg_flags |= MSG_TRUNC;
            result = offset + ((flags & MSG_TRUNC) || len <= room ? len : room);
            offset += room;
        } else {
            msg->msg_flags |= MSG_TRUNC;
            if (flags & MSG_TRUNC)
                result = offset + len;
            offset += len;
        }
        p += len;
    }
    return ssize_t(result);
}

int dspe_close(int fd)
{
    return close(fd);
}
