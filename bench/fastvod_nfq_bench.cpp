// Packets per second of the NFQUEUE path: fastvod in a board namespace
// relays RTP from a peer socket to a DSP socket (one relay, 172-byte
// payload), sent in bursts of 16 and counted on arrival.  The reference
// is a plain user-space UDP relay between the same namespaces and
// interfaces (one process, one thread: recv, then sendto), so "x_ref" is
// fastvod's packet rate over the relay's (1 or more: as fast or faster).
// Socket to socket across one veth pair without any relay is the second
// line, the kernel's own path.  In a kernel guest (tools/vm/vm, KEMA_KO
// naming fastvo.ko; `./kema bench` runs it there) the module itself relays
// in a third run, against the same relay ("x_ref") and fastvod
// ("x_fastvod").  Needs root (namespaces).
//
// Every contender runs twice: "one_cpu:1" confines the whole run (the
// sending and receiving thread, the relay process or fastvod, and so the
// kernel's receive processing the sends start) to one processor, as on
// the board; "one_cpu:0" leaves all of them to every processor.
// "cpu_us_per_pkt" is the busy time of all processors together (system,
// user and interrupt time from /proc/stat) per packet received, and
// "relay_us_per_pkt" that less socket to socket's in the same mode: what
// the relay itself costs beyond the sender's and receiver's own work.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kmod/fastvo_ioctl.h"
#include "platform/board.h"
#include "platform/device.h"
#include "platform/testing/board_root.h"
#include "platform/testing/netns.h"
#include "platform/vivizaz.h"
#include "tools/fastvod/tests/fastvod_start.h"

namespace
{

constexpr int kBurst = 16;

uint32_t ip4(const char* s)
{
    in_addr a{};
    inet_pton(AF_INET, s, &a);
    return ntohl(a.s_addr);
}

if_ioc_hwaddr mac_of(const std::string& ns, const char* ifname)
{
    std::string t = NetnsTopology::sh_out(ns, std::string("cat /sys/class/net/") + ifname + "/address");
    if_ioc_hwaddr h{};
    unsigned b[6] = {};
    if (sscanf(t.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6) {
        h.len = 6;
        for (int i = 0; i < 6; i++)
            h.addr[i] = (uint8_t)b[i];
    }
    return h;
}

int udp_bound(const char* addr, uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, addr, &sa.sin_addr);
    int big = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) < 0) {
        close(s);
        return -1;
    }
    return s;
}

// CPU time (user + system) of a child that has ended, in microseconds.
double child_cpu_us(pid_t pid)
{
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid)
        return 0;
    return (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
           (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// Busy time of all processors together, in microseconds (/proc/stat).
double busy_us()
{
    FILE* f = fopen("/proc/stat", "r");
    if (!f)
        return 0;
    unsigned long long v[8] = {};
    int n = fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                   &v[6], &v[7]);
    fclose(f);
    if (n < 8)
        return 0;
    // user nice system idle iowait irq softirq steal: all but idle and iowait
    unsigned long long busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    return (double)busy * 1e6 / (double)sysconf(_SC_CLK_TCK);
}

// Waits (up to 10 s) until the processors are quiet: less than 20 ms
// busy in 100 ms, all together.  A namespace removed by the run before is
// torn down by the kernel in the background, and a start-up (fastvod, the
// module) may still be working; neither is to count for the next run.
void settle()
{
    for (int i = 0; i < 100; i++) {
        double b0 = busy_us();
        usleep(100000);
        if (busy_us() - b0 < 20000)
            return;
    }
}

// One contender's figures in one mode (0: every processor, 1: one).
struct Result {
    double pps = 0, cpu_us = 0;
};
Result g_kernel[2], g_ref[2], g_fastvod[2], g_module[2];

// The mode of a run: 1 with everything on one processor.
int mode_of(const benchmark::State& st)
{
    return st.range(0) ? 1 : 0;
}

// In a one-processor run, confines the calling thread, and what it
// starts, to its first allowed processor until the end of the scope; a
// run that cannot be confined is skipped (failed()).
class OneCpu
{
public:
    explicit OneCpu(benchmark::State& st) : one_(mode_of(st) == 1)
    {
        if (one_ && sched_getaffinity(0, sizeof(old_), &old_) == 0)
            confine();
        if (failed())
            st.SkipWithError("cannot confine the run to one processor");
    }
    ~OneCpu()
    {
        if (on_)
            sched_setaffinity(0, sizeof(old_), &old_);
    }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;
    bool failed() const { return one_ && !on_; }

private:
    void confine()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = 0; c < CPU_SETSIZE; c++) {
            if (CPU_ISSET(c, &old_)) {
                CPU_SET(c, &set);
                break;
            }
        }
        on_ = sched_setaffinity(0, sizeof(set), &set) == 0;
    }

    bool one_;
    cpu_set_t old_{};
    bool on_ = false;
};

// Sends bursts from `tx` to addr:port and counts what `rx` receives
// (each receive waits up to 200 ms).
void run_bursts(benchmark::State& st, int tx, int rx, uint32_t addr, uint16_t port, Result* r)
{
    std::vector<uint8_t> rtp(172, 0x42), buf(2048);
    rtp[0] = 0x80;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    timeval wait{0, 200000};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    int64_t got = 0;
    settle();
    double c0 = busy_us();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : st) {
        for (int i = 0; i < kBurst; i++)
            sendto(tx, rtp.data(), rtp.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        for (int i = 0; i < kBurst; i++) {
            if (recv(rx, buf.data(), buf.size(), 0) <= 0)
                break;
            got++;
        }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = busy_us() - c0;
    r->pps = s > 0 ? (double)got / s : 0;
    r->cpu_us = got > 0 ? cpu / (double)got : 0;
    st.SetItemsProcessed(got);
    st.counters["lost"] = (double)((int64_t)st.iterations() * kBurst - got);
    if (r->cpu_us > 0) // a run shorter than a clock tick has no figure
        st.counters["cpu_us_per_pkt"] = r->cpu_us;
}

// CPU per packet of a relay beyond socket to socket's in the same mode.
double own_us(const Result& r, int m)
{
    return r.cpu_us - g_kernel[m].cpu_us;
}

void BM_SocketToSocket(benchmark::State& st)
{
    if (geteuid() != 0) {
        st.SkipWithError("needs root");
        return;
    }
    OneCpu cpu(st);
    if (cpu.failed())
        return;
    const int m = mode_of(st);
    NetnsTopology t;
    int tx = -1, rx = -1;
    NetnsTopology::run_in(t.lan(), [&] { tx = udp_bound(NetnsTopology::kLanEth0, 4000); });
    NetnsTopology::run_in(t.board(), [&] { rx = udp_bound(NetnsTopology::kBoardEth0, 8002); });
    run_bursts(st, tx, rx, ip4(NetnsTopology::kBoardEth0), 8002, &g_kernel[m]);
    close(tx);
    close(rx);
}
BENCHMARK(BM_SocketToSocket)->ArgName("one_cpu")->Arg(1)->Arg(0)->UseRealTime();

// The reference relay: in the board namespace, what reaches own:8002 is
// sent on from 10.40.0.2:50000 to the DSP, one packet at a time.
void BM_UserSpaceRelay(benchmark::State& st)
{
    if (geteuid() != 0) {
        st.SkipWithError("needs root");
        return;
    }
    OneCpu cpu(st);
    if (cpu.failed())
        return;
    const int m = mode_of(st);
    NetnsTopology t;
    NetnsTopology::sh(t.lan(), "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.dspp.rp_filter=0");
    int in = -1, out = -1, tx = -1, rx = -1;
    NetnsTopology::run_in(t.board(), [&] {
        in = udp_bound(NetnsTopology::kBoardEth0, 8002);
        out = udp_bound(NetnsTopology::kBoardEth1, 50000);
    });
    NetnsTopology::run_in(t.lan(), [&] {
        tx = udp_bound(NetnsTopology::kLanEth0, 4000);
        rx = udp_bound(NetnsTopology::kLanEth1, 5004);
    });
    pid_t pid = fork();
    if (pid == 0) {
        sockaddr_in dsp{};
        dsp.sin_family = AF_INET;
        dsp.sin_port = htons(5004);
        inet_pton(AF_INET, NetnsTopology::kLanEth1, &dsp.sin_addr);
        char buf[2048];
        for (;;) {
            ssize_t n = recv(in, buf, sizeof(buf), 0);
            if (n > 0)
                sendto(out, buf, (size_t)n, 0, reinterpret_cast<sockaddr*>(&dsp), sizeof(dsp));
        }
    }
    run_bursts(st, tx, rx, ip4(NetnsTopology::kBoardEth0), 8002, &g_ref[m]);
    kill(pid, SIGKILL);
    double used = child_cpu_us(pid);
    if (st.iterations())
        st.counters["relay_proc_us_per_pkt"] = used / ((double)st.iterations() * kBurst);
    if (g_kernel[m].cpu_us > 0 && g_ref[m].cpu_us > 0)
        st.counters["relay_us_per_pkt"] = own_us(g_ref[m], m);
    for (int s : {in, out, tx, rx})
        close(s);
}
BENCHMARK(BM_UserSpaceRelay)->ArgName("one_cpu")->Arg(1)->Arg(0)->UseRealTime();

// Opens "/dev/vivizaz" and relays own:8002 to the DSP from relay:50000;
// the device's descriptor, or -1.
int relay_up(const NetnsTopology& t)
{
    const uint32_t own = ip4(NetnsTopology::kBoardEth0), dsp = ip4(NetnsTopology::kLanEth1);
    const std::string& lan = t.lan();
    int fd = dev_open(FASTVO_DEV_PATH, O_RDWR);
    std::vector<uint8_t> ranges(4 + 24);
    uint32_t n = 2;
    if_ioc_range r[2] = {{0, IF_RELAY_LOCAL_ADDR, 50000, 50031}, {0, own, 8002, 8033}};
    memcpy(ranges.data(), &n, 4);
    memcpy(ranges.data() + 4, r, sizeof(r));
    if_ioc_head h{};
    h.fd = 7;
    h.addr = own;
    h.port = 8002;
    h.hw = mac_of(t.board(), "eth0");
    if_ioc_node nd{};
    nd.fd = 7;
    nd.src_addr = IF_RELAY_LOCAL_ADDR;
    nd.src_port = 50000;
    nd.src_hw = mac_of(t.board(), "eth1");
    nd.dst_addr = dsp;
    nd.dst_port = 5004;
    nd.dst_hw = mac_of(lan, "dspp");
    nd.dev = IF_DEV_DSP;
    if (fd >= 0 && (dev_ioctl(fd, IF_IOC_SET_RANGES, ranges.data()) || dev_ioctl(fd, IF_IOC_ADD_HEAD, &h) ||
                    dev_ioctl(fd, IF_IOC_ADD_NODE, &nd))) {
        dev_close(fd);
        fd = -1;
    }
    return fd;
}

// Bursts from the peer to own:8002 through the relay set up on `fd`.
void run_relay(benchmark::State& st, const NetnsTopology& t, int fd, const char* who, Result* r)
{
    const int m = mode_of(st);
    if (fd < 0) {
        st.SkipWithError((std::string("relay set-up through ") + who + " failed").c_str());
        return;
    }
    int tx = -1, rx = -1;
    NetnsTopology::run_in(t.lan(), [&] {
        tx = udp_bound(NetnsTopology::kLanEth0, 4000);
        rx = udp_bound(NetnsTopology::kLanEth1, 5004);
    });
    run_bursts(st, tx, rx, ip4(NetnsTopology::kBoardEth0), 8002, r);
    if (g_ref[m].pps > 0)
        st.counters["x_ref"] = r->pps / g_ref[m].pps;
    if (g_kernel[m].pps > 0) {
        st.counters["x_kernel"] = r->pps / g_kernel[m].pps;
        if (g_kernel[m].cpu_us > 0 && r->cpu_us > 0)
            st.counters["relay_us_per_pkt"] = own_us(*r, m);
    }
    close(tx);
    close(rx);
}

void BM_FastvodRelay(benchmark::State& st)
{
    if (geteuid() != 0) {
        st.SkipWithError("needs root");
        return;
    }
    OneCpu cpu(st);
    if (cpu.failed())
        return;
    const int m = mode_of(st);
    TempBoardRoot root;
    NetnsTopology t;
    const std::string& lan = t.lan();
    NetnsTopology::sh(lan, "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.dspp.rp_filter=0");
    pid_t pid = fork();
    if (pid == 0) {
        execlp("ip", "ip", "netns", "exec", t.board().c_str(), FASTVOD_BIN, "--root", root.path().c_str(),
               "--quiet", (char*)nullptr); // its last line says how many packets each queue read took
        _exit(127);
    }
    // Up to 20 s: on one emulated processor fastvod's start-up is slow.
    std::string sock = plat_path(kVivizazSocket);
    struct stat sst;
    for (int i = 0; i < 2000 && stat(sock.c_str(), &sst) != 0; i++)
        usleep(10000);
    vivizaz_start();
    int fd = relay_up(t);
    run_relay(st, t, fd, "fastvod", &g_fastvod[m]);
    if (fd >= 0)
        dev_close(fd);
    kill(pid, SIGTERM);
    double used = child_cpu_us(pid); // fastvod's own, start-up included
    if (st.iterations())
        st.counters["fastvod_proc_us_per_pkt"] = used / ((double)st.iterations() * kBurst);
}
BENCHMARK(BM_FastvodRelay)->ArgName("one_cpu")->Arg(1)->Arg(0)->UseRealTime();

// fastvo.ko in this kernel, loaded in the board namespace (a kernel guest).
void BM_ModuleRelay(benchmark::State& st)
{
    const char* ko = fastvo_module();
    if (geteuid() != 0 || !ko) {
        st.SkipWithError("the kernel's module: in a kernel guest only (KEMA_KO; ./kema bench runs one)");
        return;
    }
    OneCpu cpu(st);
    if (cpu.failed())
        return;
    const int m = mode_of(st);
    NetnsTopology t;
    NetnsTopology::sh(t.lan(), "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.dspp.rp_filter=0");
    if (!fastvo_module_load(ko, t.board())) {
        st.SkipWithError("fastvo.ko did not load");
        return;
    }
    vivizaz_start();
    int fd = relay_up(t);
    run_relay(st, t, fd, "fastvo.ko", &g_module[m]);
    if (g_fastvod[m].pps > 0)
        st.counters["x_fastvod"] = g_module[m].pps / g_fastvod[m].pps;
    if (fd >= 0)
        dev_close(fd);
    fastvo_module_unload();
}
BENCHMARK(BM_ModuleRelay)->ArgName("one_cpu")->Arg(1)->Arg(0)->UseRealTime();

} // namespace

// One mode's summary: rates, their ratios and CPU per packet.
void summary(int m)
{
    const char* mode = m ? "one processor for all" : "every processor";
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    if (g_ref[m].pps > 0 && g_fastvod[m].pps > 0)
        printf(
            "%s: fastvod %.0f packets/s against the user-space relay's %.0f: x_ref %.2f (goal: 1 or more)\n",
            mode, g_fastvod[m].pps, g_ref[m].pps, ratio(g_fastvod[m].pps, g_ref[m].pps));
    if (g_module[m].pps > 0 && g_ref[m].pps > 0)
        printf("%s: fastvo.ko %.0f packets/s, user-space relay %.0f, fastvod %.0f (socket to socket %.0f): "
               "fastvo.ko/relay %.2f (goal: 2 or more), fastvod/relay %.2f, fastvo.ko/fastvod %.2f\n",
               mode, g_module[m].pps, g_ref[m].pps, g_fastvod[m].pps, g_kernel[m].pps,
               ratio(g_module[m].pps, g_ref[m].pps), ratio(g_fastvod[m].pps, g_ref[m].pps),
               ratio(g_module[m].pps, g_fastvod[m].pps));
    if (g_module[m].cpu_us > 0 && g_ref[m].cpu_us > 0 && g_kernel[m].cpu_us > 0)
        printf("%s: CPU per packet, all processors: fastvo.ko %.1f us, user-space relay %.1f, fastvod %.1f, "
               "socket to socket %.1f; the relay's own (less socket to socket): fastvo.ko %.1f us, "
               "user-space relay %.1f, fastvod %.1f: relay/fastvo.ko %.2f\n",
               mode, g_module[m].cpu_us, g_ref[m].cpu_us, g_fastvod[m].cpu_us, g_kernel[m].cpu_us,
               own_us(g_module[m], m), own_us(g_ref[m], m), own_us(g_fastvod[m], m),
               ratio(own_us(g_ref[m], m), own_us(g_module[m], m)));
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_ref[0].pps > 0 || g_ref[1].pps > 0)
        printf("relays against a user-space UDP relay (recv, sendto) between the same namespaces, "
               "with the same bursts; socket to socket is x_kernel\n");
    summary(1);
    summary(0);
    benchmark::Shutdown();
    return 0;
}
