// fastvod's host of the fastvo module: the board's devices eth0, eth1 and
// lo (transmitting on AF_PACKET sockets of the real interfaces, or the
// kernel layer's recording devices for tests), the module's load and
// unload, and the control socket that serves "/dev/vivizaz" and the
// /proc/driver files (protocol in platform/vivizaz.h).
//
// Everything runs on the thread that calls poll_once(): packets, control
// requests and /proc reads are serialised as on the board's one processor.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/types.h>

struct file;
struct net_device;
struct sk_buff;

namespace fastvod
{

class Host
{
public:
    ~Host();

    // Makes the devices (real: AF_PACKET on the interfaces of this
    // namespace) and loads the module. Returns false with a message in *why.
    bool start(bool real_devices, std::string* why);
    // Listens on the control socket (its appearance says fastvod is ready).
    bool listen(std::string* why);
    // Unloads the module, closes every connection and removes the socket.
    void stop();

    // The control socket and its connections, for the caller's poll set.
    void poll_fds(std::vector<pollfd>* fds) const;
    // Serves whatever the descriptors of `fds` report.
    void serve(const std::vector<pollfd>& fds);

    // Runs one packet through a hook of the module and says what became
    // of it: 0 drop, 1 accept (then *out holds the packet as it now is),
    // 2 taken by the module. Device names are "" for none.
    int hook(unsigned int hooknum, const char* in_dev, const char* out_dev, const unsigned char* ip,
             size_t len, const unsigned char* src_mac, std::vector<unsigned char>* out);

    // While on, frames the calling thread's hooks transmit are held and
    // sent together (one sendmmsg per interface) when it is turned off.
    static void hold_transmits(bool on);

    bool loaded() const { return loaded_; }

    // Copies the module's kernel log to stderr.
    static void log_echo(bool on);

private:
    struct Conn {
        int fd;
        uid_t uid;
        struct file* dev = nullptr;
    };

    bool make_devices(bool real, std::string* why);
    void accept_conn();
    bool serve_conn(Conn& c); // false: drop the connection
    void close_conn(Conn& c);
    bool reply(int fd, int result, int err, const void* data, size_t len);

    int listen_fd_ = -1;
    std::string sock_path_;
    std::vector<Conn> conns_;
    bool accept_full_ = false; // no descriptor for another connection
    bool loaded_ = false;
    bool real_ = false;
    bool clock_ = false;
};

} // namespace fastvod
