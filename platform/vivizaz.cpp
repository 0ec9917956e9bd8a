// "/dev/vivizaz" and the /proc/driver reads (see vivizaz.h): fastvod's
// socket when the board has a fastvod, else the loaded module's own device
// and files when this kernel has them. A fastvod handle holds one connection; calls on it are
// serialised, as the module serialises its commands.
#include "platform/vivizaz.h"

#include "kmod/fastvo_ioctl.h"
#include "platform/board.h"
#include "platform/device.h"
#include "platform/devices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// The module loaded in this kernel: its character device at the machine's
// own "/dev/vivizaz" (not under the board root).
bool module_here()
{
    // A plain file at this path, or a device with another major number, does not count as the
    // module.
    struct stat st;
    return stat(FASTVO_DEV_PATH, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == FASTVO_MAJOR;
}

int connect_fastvod()
{
    std::string path = plat_path(kVivizazSocket);
    sockaddr_un sa{};
    // A path of exactly sizeof(sun_path) bytes is refused as well, because the copy below includes
    // the terminating NUL.
    if (path.size() >= sizeof(sa.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) < 0) {
        int e = errno;
        close(fd);
        // A missing socket file or one with nobody listening becomes ENODEV, the one error on
        // which the callers go on to try the loaded module. Other errors pass through unchanged.
        // The value is saved first because close may overwrite errno.
        errno = (e == ECONNREFUSED || e == ENOENT) ? ENODEV : e;
        return -1;
    }
    return fd;
}

// Repeats short sends until all n bytes are out. MSG_NOSIGNAL makes a vanished peer show up as a
// failed send instead of a SIGPIPE that would end the process.
bool send_all(int fd, const void* p, size_t n)
{
    auto* b = static_cast<const char*>(p);
    while (n) {
        ssize_t k = send(fd, b, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        b += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Returns true only with all n bytes in. A peer that closes early gives k == 0, which sets no
// errno, so the callers supply EIO themselves.
bool recv_all(int fd, void* p, size_t n)
{
    auto* b = static_cast<char*>(p);
    while (n) {
        ssize_t k = recv(fd, b, n, 0);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        b += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// One request and its reply; the reply's data goes to `out` (at most `cap`).
bool exchange(int fd, uint32_t op, uint32_t cmd, const void* data, uint32_t len, VivizazRep* rep,
              std::vector<char>* out, uint32_t cap)
{
    // The header goes first, then len bytes of data if there are any. False means a broken
    // transfer or a reply longer than cap; a command that the other side refused still returns
    // true, with a negative rep->result.
    VivizazReq rq{op, cmd, len};
    if (!send_all(fd, &rq, sizeof(rq)) || (len && !send_all(fd, data, len)))
        return false;
    if (!recv_all(fd, rep, sizeof(*rep)) || rep->len > cap)
        return false;
    out->resize(rep->len);
    return rep->len == 0 || recv_all(fd, out->data(), rep->len);
}

// Owns the connected descriptor from construction and closes it on destruction.
class Vivizaz : public DeviceHandle
{
public:
    explicit Vivizaz(int fd) : fd_(fd) {}
    ~Vivizaz() override { close(fd_); }

    int ioctl(unsigned long req, void* arg) override
    {
        size_t n = vivizaz_record_size(req, arg);
        // Held across both exchanges of a version request: requests and replies share one stream
        // without tags, so a second thread in between could take the wrong reply.
        std::lock_guard<std::mutex> g(lock_);
        VivizazRep rep{};
        std::vector<char> back;
        if (req == IF_IOC_VERSION && arg) {
            // The text's length is the module's: ask it first, as gwapp does.
            uint32_t len = 0;
            if (!exchange(fd_, kVivizazIoctl, IF_IOC_VERSION_LEN, &len, 4, &rep, &back, 4) ||
                back.size() != 4) {
                errno = EIO;
                return -1;
            }
            memcpy(&len, back.data(), 4);
            // Replaces the upper bound of 200 from vivizaz_record_size. If the module reports 57,
            // then 57 bytes of arg are sent and at most 57 come back, so the caller's buffer must
            // hold the reported length.
            n = std::min<size_t>(len, kVivizazMaxRecord);
        }
        // The command travels as 32 bits, so a larger request is refused instead of being cut. The
        // same n limits the reply, which therefore cannot run past the record that was sent.
        if (req > UINT32_MAX || !exchange(fd_, kVivizazIoctl, static_cast<uint32_t>(req), arg,
                                          static_cast<uint32_t>(n), &rep, &back, static_cast<uint32_t>(n))) {
            errno = EIO;
            return -1;
        }
        // Copied before the result is looked at, so data that comes with an error reaches the
        // caller too.
        if (!back.empty())
            memcpy(arg, back.data(), back.size());
        if (rep.result < 0) {
            errno = rep.err;
            return -1;
        }
        return rep.result;
    }

private:
    int fd_;
    std::mutex lock_;
};

// Has three outcomes: a new handle for a fastvod connection, nullptr with *real_fd set for the
// kernel's own device, or nullptr with *err set.
DeviceHandle* open_vivizaz(int flags, int* err, int* real_fd)
{
    int fd = connect_fastvod();
    if (fd >= 0)
        return new Vivizaz(fd);
    int e = errno;
    if (e == ENODEV && module_here()) {
        // The kernel's own device: the dev_* calls go straight to it.
        fd = open(FASTVO_DEV_PATH, (flags & (O_ACCMODE | O_NONBLOCK)) | O_CLOEXEC);
        if (fd < 0)
            *err = errno == ENXIO ? ENODEV : errno; // a node left by an unloaded module
        else
            *real_fd = fd;
        return nullptr;
    }
    *err = e;
    return nullptr;
}

const DeviceDriver kVivizaz = {open_vivizaz};

// "/proc/driver/x" -> "driver/x", or empty when not a /proc path.
std::string proc_name(const char* board_path)
{
    const char* p = board_path;
    // A bare "/proc/" names no file and gives an empty string too.
    if (!p || strncmp(p, "/proc/", 6) != 0 || !p[6])
        return {};
    return p + 6;
}

// The loaded module's own file under the machine's /proc.
ssize_t proc_call_module(uint32_t op, const std::string& name, const char* text, size_t len, std::string* out)
{
    std::string path = "/proc/" + name;
    int fd = open(path.c_str(), (op == kVivizazProcWrite ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n;
    // A write is one call, repeated only on EINTR, and its count is returned as it stands.
    if (op == kVivizazProcWrite) {
        do
            n = write(fd, text, len);
        while (n < 0 && errno == EINTR);
    } else {
        std::string t;
        char buf[4096];
        for (;;) {
            n = read(fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR)
                continue;
            // The sign of n tells the code after the loop why it ended: 0 is end of file, negative
            // a read error, and positive a text that would exceed kVivizazMaxText, which becomes
            // EFBIG.
            if (n <= 0 || t.size() + static_cast<size_t>(n) > kVivizazMaxText)
                break;
            t.append(buf, static_cast<size_t>(n));
        }
        if (n > 0) {
            errno = EFBIG;
            n = -1;
        }
        if (n == 0) {
            n = static_cast<ssize_t>(t.size());
            if (out)
                *out = std::move(t);
        }
    }
    // The caller reads errno after a failure, so it is kept across close.
    int e = errno;
    close(fd);
    errno = e;
    return n;
}

ssize_t proc_call(uint32_t op, const char* board_path, const char* text, size_t len, std::string* out)
{
    std::string name = proc_name(board_path);
    // The name is later joined to "/proc/", so ".." is refused anywhere in it, even inside a
    // longer word such as "a..b".
    if (name.empty() || name.find("..") != std::string::npos || len > kVivizazMaxRecord) {
        errno = EINVAL;
        return -1;
    }
    // A read sends the bare name; a write adds a NUL and then the text. Writing "1\n" to
    // "/proc/driver/x" sends 8 + 1 + 2 = 11 bytes.
    std::string data = name;
    if (op == kVivizazProcWrite) {
        data.push_back('\0');
        data.append(text, len);
    }
    // Each call uses a connection of its own for one exchange, so no lock is needed here.
    int fd = connect_fastvod();
    if (fd < 0) {
        int e = errno;
        if (e == ENODEV && module_here())
            return proc_call_module(op, name, text, len, out);
        errno = e;
        return -1;
    }
    VivizazRep rep{};
    std::vector<char> back;
    bool ok =
        exchange(fd, op, 0, data.data(), static_cast<uint32_t>(data.size()), &rep, &back, kVivizazMaxText);
    close(fd);
    if (!ok) {
        errno = EIO;
        return -1;
    }
    if (rep.result < 0) {
        errno = rep.err;
        return -1;
    }
    if (out)
        out->assign(back.begin(), back.end());
    return rep.result;
}

} // namespace

// Gives the number of bytes at arg that go out with a command, which is also the most that may
// come back. For the commands with a count inside the record, the caller must have filled in that
// count beforehand.
size_t vivizaz_record_size(unsigned long cmd, const void* arg)
{
    if (!arg)
        return 0;
    uint32_t count = 0;
    switch (cmd) {
    case IF_IOC_SET_RANGES:
        memcpy(&count, arg, 4);
        // Three ranges take 4 + 12 * 3 = 40 bytes; a count above IF_IOC_RANGES_MAX is treated as
        // that maximum.
        return 4 + 12 * std::min<uint32_t>(count, IF_IOC_RANGES_MAX);
    case IF_IOC_NAT_INFO:
        memcpy(&count, arg, 4);
        // The count is limited before it is multiplied, so the record stays within
        // kVivizazMaxRecord and the product cannot overflow.
        return 4 + sizeof(if_ioc_nat) * std::min<size_t>(count, (kVivizazMaxRecord - 4) / sizeof(if_ioc_nat));
    case IF_IOC_TRACE:
        // Here the count sits at offset 4 and is in bytes: the data that follows the fixed part.
        memcpy(&count, reinterpret_cast<const char*>(arg) + 4, 4);
        return sizeof(if_ioc_trace) + std::min<size_t>(count, kVivizazMaxRecord - sizeof(if_ioc_trace));
    case IF_IOC_ADD_HEAD:
        return sizeof(if_ioc_head);
    case IF_IOC_DEL_HEAD:
        return sizeof(if_ioc_fd);
    case IF_IOC_ADD_GROUP:
        return sizeof(if_ioc_group);
    case IF_IOC_DEL_GROUP:
        return sizeof(if_ioc_delgroup);
    case IF_IOC_ADD_NODE:
        return sizeof(if_ioc_node);
    case IF_IOC_DEL_NODE:
        return sizeof(if_ioc_delnode);
    case IF_IOC_GET_HEAD:
        return sizeof(if_ioc_gethead);
    case IF_IOC_SET_TYPE:
        return sizeof(if_ioc_settype);
    case IF_IOC_NAT_COUNT:
        return sizeof(uint32_t);
    case IF_IOC_FIND_HEAD:
    case IF_IOC_RESET_NODES:
        return sizeof(if_ioc_target);
    case IF_IOC_VERSION_LEN:
        return sizeof(uint32_t);
    case IF_IOC_VERSION:
        return 200; // at most; the handle asks the module for the text's length
    case IF_IOC_SET_SSRC:
        return sizeof(if_ioc_ssrc);
    case IF_IOC_GET_NAT:
        return sizeof(if_ioc_nat);
    case IF_IOC_STAT_PORT:
        return sizeof(if_ioc_statport);
    case IF_IOC_STAT_TARGET:
        return sizeof(if_ioc_stattarget);
    case PRX_IOC_SIGNAL:
        return sizeof(prx_ioc_signal);
    case PRX_IOC_SIGSVR:
        return sizeof(prx_ioc_sigsvr);
    case PRX_IOC_SIGCLI:
        return sizeof(prx_ioc_sigcli);
    case PRX_IOC_MEDIA:
        return sizeof(prx_ioc_media);
    case PRX_IOC_MEDCLI:
        return sizeof(prx_ioc_medcli);
    case PRX_IOC_TRCCOUNT:
        return sizeof(uint32_t);
    case PRX_IOC_HWADDR:
        return sizeof(prx_ioc_hwaddr);
    case CRYPTO_IOC_RUN:
        return sizeof(crypto_run_req);
    case CRYPTO_IOC_ESP:
        return sizeof(esp_sa_req);
    case CRYPTO_IOC_NOP:
        return 8;
    case CRYPTO_IOC_ESP_FLUSH:
        return sizeof(esp_flush_req);
    case CRYPTO_IOC_RUN2:
        return sizeof(crypto_run2_req);
    case SRTP_IOC_SESSION:
    case SRTP_IOC_REKEY:
        return sizeof(srtp_session_req);
    case SRTP_IOC_QUERY:
        return sizeof(srtp_query_req);
    case SRTP_IOC_DELETE:
        return sizeof(srtp_delete_req);
    default:
        // With size 0 the handle sends the bare command, and a reply that carries data fails with
        // EIO.
        return 0; // no record (profiling switches) or a family not built yet
    }
}

// Returns the result or -1 with errno set; `text` is changed only on success and may be null.
ssize_t vivizaz_proc_read(const char* board_path, std::string* text)
{
    return proc_call(kVivizazProcRead, board_path, nullptr, 0, text);
}

ssize_t vivizaz_proc_write(const char* board_path, const char* text, size_t len)
{
    return proc_call(kVivizazProcWrite, board_path, text, len, nullptr);
}

void vivizaz_start()
{
    // Opens of this path through dev_open reach open_vivizaz only once this has run.
    dev_register(FASTVO_DEV_PATH, &kVivizaz);
}
