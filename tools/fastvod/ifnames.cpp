// Interface names by index, refreshed on netlink link events (see ifnames.h).
#include "tools/fastvod/ifnames.h"

#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fastvod
{

IfNames::IfNames()
{
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0)
        return;
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_LINK;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) < 0) {
        close(fd_);
        fd_ = -1;
    }
}

IfNames::~IfNames()
{
    if (fd_ >= 0)
        close(fd_);
}

void IfNames::on_events()
{
    alignas(nlmsghdr) static char buf[16384];
    for (;;) {
        ssize_t n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && errno == ENOBUFS) {
            names_.clear(); // events were lost: assume anything changed
            continue;
        }
        if (n <= 0)
            return;
        names_.clear();
    }
}

void IfNames::name(uint32_t index, char* out)
{
    out[0] = 0;
    if (!index)
        return;
    if (fd_ >= 0) {
        auto it = names_.find(index);
        if (it != names_.end()) {
            memcpy(out, it->second.c_str(), it->second.size() + 1);
            return;
        }
    }
    misses_++;
    if (!if_indextoname(index, out)) {
        out[0] = 0;
        return;
    }
    if (fd_ >= 0)
        names_[index] = out;
}

} // namespace fastvod
