// Device model core: settings, control socket, device start-up.
//
// DESIGN: devices are started from one list here, not by static
// constructors, because the platform is a static library and unreferenced
// objects would be left out of the link.
#include "platform/devmodel.h"

#include "platform/board.h"
#include "platform/devices.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<uint64_t> g_generation{1}; // moved by every change of a setting

struct Model {
    std::mutex lock;                                  // guards settings, commands
    std::map<std::string, std::string> settings;      // from board.conf and "set"
    std::map<std::string, DevmodelCommand> commands;  // by command name
};

Model& model()
{
    // Never destroyed: detached threads may use it while the program exits.
    static Model* m = new Model;
    return *m;
}

void load_settings()
{
    FILE* f = plat_fopen("/board.conf", "r");
    if (!f)
        return;
    char line[512];
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    while (std::fgets(line, sizeof line, f)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
            s.pop_back();
        if (s.empty() || s[0] == '#')
            continue;
        size_t eq = s.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        m.settings[s.substr(0, eq)] = s.substr(eq + 1);
    }
    g_generation.fetch_add(1, std::memory_order_release);
    std::fclose(f);
}

std::vector<std::string> split_words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

void serve_client(int fd)
{
    std::string pending;
    char buf[1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        pending.append(buf, static_cast<size_t>(n));
        if (pending.size() > 65536)
            break;   // a peer that never ends its line
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string reply = devmodel_control(pending.substr(0, nl)) + "\n";
            pending.erase(0, nl + 1);
            if (::write(fd, reply.data(), reply.size()) < 0)
                goto out;
        }
    }
out:
    ::close(fd);
}

// The control socket: bound under the root in use when the model starts,
// and again under the root then in use once that root has gone.
struct Control {
    std::mutex lock;
    std::string path; // bound socket, empty while none
    int fd = -1;       // listening socket, owned by its accept thread
};

Control& control()
{
    static Control* c = new Control; // never destroyed, as the model
    return *c;
}

void accept_loop(int s)
{
    for (;;) {
        int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break; // shut down: its root went
        }
        std::thread(serve_client, c).detach();
    }
    ::close(s);
}

void control_start()
{
    Control& c = control();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.fd >= 0)
        return;
    const std::string path = devmodel_socket_path();
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        ::close(s);
        return;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0) {
        ::close(s);
        return;
    }
    c.fd = s;
    c.path = path;
    std::thread(accept_loop, s).detach();
}

void root_gone(const std::string& root)
{
    Control& c = control();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.fd < 0 || c.path.compare(0, root.size() + 1, root + "/") != 0)
        return;
    ::shutdown(c.fd, SHUT_RDWR); // its thread ends and closes it
    c.fd = -1;
    c.path.clear();
}

} // namespace

std::string devmodel_socket_path()
{
    return plat_path("/devmodel.sock");
}

std::string devmodel_get(const std::string& key, const std::string& def)
{
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.settings.find(key);
    return it == m.settings.end() ? def : it->second;
}

long devmodel_get_int(const std::string& key, long def)
{
    std::string v = devmodel_get(key);
    if (v.empty())
        return def;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 0);
    return (end && *end == '\0') ? n : def;
}

uint64_t devmodel_generation()
{
    return g_generation.load(std::memory_order_acquire);
}

void devmodel_set(const std::string& key, const std::string& value)
{
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    m.settings[key] = value;
    g_generation.fetch_add(1, std::memory_order_release);
}

void devmodel_add_command(const std::string& name, DevmodelCommand fn)
{
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    m.commands[name] = std::move(fn);
}

std::string devmodel_control(const std::string& line)
{
    std::vector<std::string> words = split_words(line);
    if (words.empty())
        return "err empty request";
    const std::string cmd = words.front();
    words.erase(words.begin());
    if (cmd == "ping")
        return "ok pong";
    if (cmd == "get") {
        if (words.size() != 1)
            return "err usage: get <key>";
        return "ok " + devmodel_get(words[0]);
    }
    if (cmd == "set") {
        if (words.size() != 2)
            return "err usage: set <key> <value>";
        devmodel_set(words[0], words[1]);
        return "ok";
    }
    DevmodelCommand fn;
    {
        Model& m = model();
        std::lock_guard<std::mutex> g(m.lock);
        auto it = m.commands.find(cmd);
        if (it == m.commands.end())
            return "err unknown command " + cmd;
        fn = it->second;
    }
    return fn(words);
}

void devmodel_start()
{
    static std::once_flag once;
    std::call_once(once, [] {
        plat_mkdirs("/", 0755);
        load_settings();
        devices_start();
        plat_on_root_gone(root_gone);
    });
    control_start();
}
