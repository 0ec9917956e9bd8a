// The board Ethernet driver's private requests.
//
// 0x89F0 tag room: succeeds for the interfaces named in the setting
//        "eth_tag_room" (space or comma separated); none by default.
// 0x89F1 / 0x89F2: VLAN tag set / clear for eth0, wan0 or eth1. The tag is
//        only recorded (this kernel puts no 802.1Q tag on the frames).
// 0x89FA thread registry on "eth0": sub-command byte, payload address and
//        payload length (big-endian, address pointer-wide); payloads start
//        with u32 process id and a pointer-wide thread id.
// 0x89F9: a big-endian word, recorded.
// Control commands: "vlan <if>" -> "ok <tag hex>" or "ok none";
// "threads" -> "ok <n>" then " <pid>/<tid>/<name>" per entry;
// "threadtext" -> "ok <last text>"; "ethword" -> "ok <last 0x89F9 value>".
#include "platform/devices.h"
#include "platform/device.h"
#include "platform/devmodel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Word = uintptr_t;
constexpr size_t kAddrAt = 1;
constexpr size_t kLenAt = 1 + sizeof(Word);
constexpr size_t kHdr = 4 + sizeof(Word);   // u32 pid + thread id word
constexpr size_t kNameMax = 255;
constexpr size_t kTextMax = 256;
constexpr size_t kMaxEntries = 128;

struct Entry {
    uint32_t pid;
    Word tid;
    std::string name;
};

struct Driver {
    std::mutex lock;                        // guards every field
    std::map<std::string, uint32_t> vlan;   // tag word by interface
    std::vector<Entry> threads;             // registration order
    std::string text;                       // last sub-command 3 text
    uint32_t word = 0;                      // last 0x89F9 value
};

Driver& drv()
{
    static Driver* d = new Driver;   // never destroyed (detached threads)
    return *d;
}

uint64_t get_be(const unsigned char* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

void put_be(unsigned char* p, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
}

// Keeps a reply on one line whatever a caller registered.
std::string printable(const std::string& s)
{
    std::string r = s;
    for (char& c : r)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return r;
}

int fail(int e)
{
    errno = e;
    return -1;
}

bool vlan_if(const char* ifname)
{
    return !std::strcmp(ifname, "eth0") || !std::strcmp(ifname, "wan0") ||
           !std::strcmp(ifname, "eth1");
}

int tag_room(const char* ifname, unsigned char*)
{
    std::string list = devmodel_get("eth_tag_room");
    for (char& c : list)
        if (c == ',')
            c = ' ';
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find(' ', pos);
        if (end == std::string::npos)
            end = list.size();
        if (list.compare(pos, end - pos, ifname) == 0 && std::strlen(ifname) == end - pos)
            return 0;
        pos = end + 1;
    }
    return fail(EOPNOTSUPP);
}

int vlan_set(const char* ifname, unsigned char* data)
{
    if (!vlan_if(ifname))
        return fail(ENODEV);
    uint32_t tag;
    std::memcpy(&tag, data, 4);
    Driver& d = drv();
    std::lock_guard<std::mutex> g(d.lock);
    d.vlan[ifname] = tag & 0xFFFF;
    return 0;
}

int vlan_clr(const char* ifname, unsigned char*)
{
    if (!vlan_if(ifname))
        return fail(ENODEV);
    Driver& d = drv();
    std::lock_guard<std::mutex> g(d.lock);
    d.vlan.erase(ifname);
    return 0;
}

int reg_add(Driver& d, const unsigned char* p, size_t len)
{
    if (len < kHdr || len > kHdr + kNameMax)
        return fail(EINVAL);
    Entry e;
    std::memcpy(&e.pid, p, 4);
    std::memcpy(&e.tid, p + 4, sizeof(Word));
    // The name's NUL travels but is not counted; stop at it anyway.
    const char* name = reinterpret_cast<const char*>(p + kHdr);
    e.name.assign(name, strnlen(name, len - kHdr));
    for (Entry& x : d.threads) {
        if (x.pid == e.pid && x.tid == e.tid) {
            x.name = e.name;
            return 0;
        }
    }
    if (d.threads.size() >= kMaxEntries)
        return fail(ENOSPC);
    d.threads.push_back(std::move(e));
    return 0;
}

int reg_del(Driver& d, const unsigned char* p, size_t len)
{
    if (len != kHdr)
        return fail(EINVAL);
    uint32_t pid;
    Word tid;
    std::memcpy(&pid, p, 4);
    std::memcpy(&tid, p + 4, sizeof tid);
    for (size_t i = 0; i < d.threads.size(); i++) {
        if (d.threads[i].tid == tid && (pid == 0 || d.threads[i].pid == pid)) {
            d.threads.erase(d.threads.begin() + static_cast<long>(i));
            return 0;
        }
    }
    return fail(ENOENT);
}

// Fills the caller's payload; *len becomes the header plus the name.
int reg_query(Driver& d, unsigned char* p, size_t* len)
{
    if (*len < kHdr || *len > kHdr + kTextMax)
        return fail(EINVAL);
    int32_t sel;
    std::memcpy(&sel, p, 4);
    if (sel >= 0)
        return fail(EINVAL);
    size_t n = static_cast<size_t>(-(static_cast<int64_t>(sel) + 1));
    if (n >= d.threads.size())
        return fail(ENOENT);
    const Entry& e = d.threads[n];
    size_t area = *len - kHdr;
    size_t copy = area ? std::min(e.name.size(), area - 1) : 0;
    std::memcpy(p, &e.pid, 4);
    std::memcpy(p + kHdr, e.name.data(), copy);
    if (area)
        p[kHdr + copy] = 0;
    *len = kHdr + copy;
    return 0;
}

int threadreg(const char* ifname, unsigned char* data)
{
    if (std::strcmp(ifname, "eth0") != 0)
        return fail(ENODEV);
    auto* payload = reinterpret_cast<unsigned char*>(
        static_cast<uintptr_t>(get_be(data + kAddrAt, sizeof(Word))));
    size_t len = static_cast<size_t>(get_be(data + kLenAt, 4));
    if (!payload)
        return fail(EFAULT);
    Driver& d = drv();
    std::lock_guard<std::mutex> g(d.lock);
    switch (data[0]) {
    case 0:
        return reg_add(d, payload, len);
    case 1:
        return reg_del(d, payload, len);
    case 2: {
        int rc = reg_query(d, payload, &len);
        if (rc == 0)
            put_be(data + kLenAt, len, 4);
        return rc;
    }
    case 3:
        if (len > kNameMax)
            return fail(EINVAL);
        d.text.assign(reinterpret_cast<const char*>(payload), len);
        return 0;
    default:
        return fail(EINVAL);
    }
}

int word(const char*, unsigned char* data)
{
    Driver& d = drv();
    std::lock_guard<std::mutex> g(d.lock);
    d.word = static_cast<uint32_t>(get_be(data, 4));
    return 0;
}

std::string cmd_vlan(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return "err usage: vlan <interface>";
    Driver& d = drv();
    std::lock_guard<std::mutex> g(d.lock);
    auto it = d.vlan.find(args[0]);
    if (it == d.vlan.end())
        return "ok none";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x", it->second);
    return std::string("ok ") + buf;
}

std::string cmd_threads(const std::vector<std::string>&)
{
    Driver& d = drv();
    std::lock_guard<std::mutex> g(d.lock);
    std::string r = "ok " + std::to_string(d.threads.size());
    for (const Entry& e : d.threads)
        r += " " + std::to_string(e.pid) + "/" + std::to_string(e.tid) + "/" + printable(e.name);
    return r;
}

std::string cmd_text(const std::vector<std::string>&)
{
    Driver& d = drv();
    std::lock_guard<std::mutex> g(d.lock);
    return "ok " + printable(d.text);
}

std::string cmd_word(const std::vector<std::string>&)
{
    Driver& d = drv();
    std::lock_guard<std::mutex> g(d.lock);
    return "ok " + std::to_string(d.word);
}

} // namespace

void ethdrv_start()
{
    dev_register_netif(0x89F0, tag_room);
    dev_register_netif(0x89F1, vlan_set);
    dev_register_netif(0x89F2, vlan_clr);
    dev_register_netif(0x89F9, word);
    dev_register_netif(0x89FA, threadreg);
    devmodel_add_command("vlan", cmd_vlan);
    devmodel_add_command("threads", cmd_threads);
    devmodel_add_command("threadtext", cmd_text);
    devmodel_add_command("ethword", cmd_word);
}
