// Names of this namespace's interfaces by index, for the queue's packets:
// looked up once and kept, and forgotten when the kernel reports a link
// change (a netlink socket on the link group, in the caller's poll set).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace fastvod
{

class IfNames
{
public:
    IfNames();
    ~IfNames();
    IfNames(const IfNames&) = delete;
    IfNames& operator=(const IfNames&) = delete;

    // The netlink socket whose input means "links changed" (-1: none, then
    // nothing is kept and every lookup asks the kernel).
    int fd() const { return fd_; }
    // Reads what the socket holds; any link message empties the cache.
    void on_events();
    // The name of interface `index` into out (IF_NAMESIZE bytes); "" when
    // there is none. Index 0 is no interface.
    void name(uint32_t index, char* out);
    // Lookups that had to ask the kernel (for tests).
    unsigned long misses() const { return misses_; }

private:
    int fd_ = -1;
    std::unordered_map<uint32_t, std::string> names_;
    unsigned long misses_ = 0;
};

} // namespace fastvod
