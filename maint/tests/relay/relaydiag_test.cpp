// The relay diagnostics against the fastvo module hosted in process by
// fastvod's host (recording devices, no NFQUEUE): the views of its /proc
// files, the release of every SRTP session, and "rd" with packets built
// by scapy and pushed through the module's receive hook, its decode
// judged field by field by tshark.
#include "maint/maint.h"
#include "maint/relaycmd.h"
#include "maint/tests/rd_judge.h"

#include "gateway/hooks.h"
#include "gateway/relay.h"
#include "kmod/fastvo_ioctl.h"
#include "platform/board.h"
#include "platform/device.h"
#include "platform/testing/board_root.h"
#include "platform/vivizaz.h"
#include "tools/fastvod/tests/host_loop.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Turns pairs of hex digits into bytes: "4500" and a newline gives 0x45, 0x00, as the lone newline
// is no pair. Empty script output gives an empty vector, which the caller has to catch by its
// size.
std::vector<uint8_t> unhex(const std::string& h)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        unsigned v;
        // The width in "%2x" keeps the following digits out of this byte; without it the
        // conversion would run on through the whole string.
        if (std::sscanf(h.c_str() + i, "%2x", &v) != 1)
            break;
        b.push_back(static_cast<uint8_t>(v));
    }
    return b;
}

// Members are destroyed in reverse order, so lock and inject go before served. The callback given
// to served uses both, which is why TearDown stops served explicitly instead of leaving that to
// its destructor.
class RelayDiag : public ::testing::Test
{
protected:
    TempBoardRoot root;
    HostLoop served;
    RelayConsole console;
    std::mutex lock;             // guards inject
    std::vector<uint8_t> inject; // pushed through the receive hook until taken

    void SetUp() override
    {
        std::string why;
        // The callback offers the same packet each time it is called while inject is not empty. A
        // test can't know when "rd" has armed its capture, so one single offer could come too
        // early and be missed.
        ASSERT_TRUE(served.start(&why, 5, [this] {
            static const unsigned char kMac[6] = {2, 0, 0, 0, 0, 9};
            // Held across the hook call, so capture() can't replace or clear the bytes while the
            // hook reads them.
            std::lock_guard<std::mutex> g(lock);
            if (!inject.empty()) {
                std::vector<unsigned char> out;
                served.host.hook(0, "eth0", "", inject.data(), inject.size(), kMac, &out);
            }
        })) << why;
        // open() uses ASSERT macros, which return from open() alone. The wrapper makes such a
        // failure end SetUp as well.
        ASSERT_NO_FATAL_FAILURE(console.open());
        in_addr a;
        inet_pton(AF_INET, "10.20.0.2", &a);
        // s_addr is in network byte order, unlike the addresses the tests put in ioctl requests,
        // such as 0x0a140002 for the same 10.20.0.2. "rd" without ip= uses the local address.
        g_dwLocalIpAddr = a.s_addr;
        g_iFastvoFd = dev_open(FASTVO_DEV_PATH, O_RDWR | O_NONBLOCK);
        ASSERT_GE(g_iFastvoFd, 0);
    }
    void TearDown() override
    {
        // The test without the module has closed the device and stopped the host itself. After it
        // this runs with a descriptor of -1 and served.stop() is called a second time, so both
        // calls have to bear that.
        dev_close(g_iFastvoFd);
        g_iFastvoFd = -1;
        served.stop();
        console.close();
    }
    std::string run(void (*handler)(CliLine*), const std::string& text) { return console.run(handler, text); }
    // Registers a relay head at addr:port, with addr in host byte order and 00:00:00:00:00:01 as
    // hardware address. The ASSERT needs a void function, and its failure ends this helper but not
    // the calling test.
    void relay_head(int fd, uint32_t addr, uint16_t port)
    {
        if_ioc_head h{};
        h.fd = fd;
        h.addr = addr;
        h.port = port;
        h.hw.len = 6;
        h.hw.addr[5] = 1;
        ASSERT_EQ(dev_ioctl(g_iFastvoFd, IF_IOC_ADD_HEAD, &h), 0);
    }
    void srtp_session(uint32_t flags, uint16_t port)
    {
        srtp_session_req r{};
        r.flags = flags;
        r.addr = 0x0a140001;
        r.port = port;
        const uint8_t policy[6] = {0x0B, 0x20, 0x38, 0x50, 0xC0, 0x0D};
        std::memcpy(&r.policy, policy, 6);
        for (int i = 0; i < 16; i++)
            r.key[i] = static_cast<uint8_t>(i + 1);
        r.window = 128;
        ASSERT_EQ(dev_ioctl(g_iFastvoFd, SRTP_IOC_SESSION, &r), 0) << flags << " " << port;
    }
    // "rd" while the packet is offered to the module's receive hook.
    std::string capture(const std::string& line, const std::vector<uint8_t>& ip)
    {
        {
            // The lock is released before "rd" runs. Held any longer, it would block the callback,
            // and the packet would not reach the hook during the capture.
            std::lock_guard<std::mutex> g(lock);
            inject = ip;
        }
        std::string out = run(mnt_ProcRelayDump, line);
        std::lock_guard<std::mutex> g(lock);
        // Stops the offers. Once the lock is taken no hook call is in progress, so a later command
        // in the same test does not see this packet.
        inject.clear();
        return out;
    }
};

TEST_F(RelayDiag, StatPortsAndCryptShowTheModulesFiles)
{
    // The request is a 32-bit count followed directly by the ranges: 4 bytes, then 24 for two
    // entries of 12. The memcpy below copies sizeof r, so a larger if_ioc_range or a third entry
    // needs a larger buffer here.
    std::vector<uint8_t> ranges(4 + 24);
    uint32_t n = 2;
    if_ioc_range r[2] = {{0, IF_RELAY_LOCAL_ADDR, 50000, 50031}, {0, 0x0a140002, 8002, 8033}};
    std::memcpy(ranges.data(), &n, 4);
    std::memcpy(ranges.data() + 4, r, sizeof r);
    ASSERT_EQ(dev_ioctl(g_iFastvoFd, IF_IOC_SET_RANGES, ranges.data()), 0);
    // Both ports lie in the second range, 8002 to 8033 on 10.20.0.2. Port 9000 gets no head, which
    // gives the "not registered" answer below.
    relay_head(7, 0x0a140002, 8002);
    relay_head(8, 0x0a140002, 8010);

    std::string got = run(mnt_RelayStat, "rs");
    // The whole text can be compared because inject stays empty in this test, so every counter is
    // still zero.
    EXPECT_EQ(got, "\r\n STAT:         RX         TX       DROP  DROP_SSRC     MC_GEN\n\r"
                   "                0          0          0          0          0\n\r");

    got = run(mnt_RelayPorts, "rp 8010");
    EXPECT_EQ(got, "\r\nP_NUM:         RX         TX       DROP  DROP_SSRC    DROP_CR     MC_GEN\n\r"
                   " 8010:          0          0          0          0          0          0\n\r");
    got = run(mnt_RelayPorts, "rp 9000");
    EXPECT_EQ(got, "\r\n9000, not registered relay port!\n\r");
    got = run(mnt_RelayPorts, "rp all");
    EXPECT_NE(got.find(" 8002: "), std::string::npos) << got;
    EXPECT_NE(got.find(" 8010: "), std::string::npos) << got;
    got = run(mnt_RelayPorts, "rp");
    EXPECT_EQ(got, "\r\n\n\r [usage] rp[ort] port-number|all");

    // The expected text is read straight from the /proc file, so this checks that the command
    // passes it on unchanged after a leading "\r\n", whatever the file holds.
    got = run(mnt_RelayCrypt, "rc");
    std::string direct;
    ASSERT_GE(vivizaz_proc_read("/proc/driver/relay_crypt", &direct), 0);
    EXPECT_EQ(got, "\r\n" + direct);
}

TEST_F(RelayDiag, WithoutTheModuleTheViewsSayDriverIsNotSupport)
{
    dev_close(g_iFastvoFd);
    g_iFastvoFd = -1;
    served.stop();
    EXPECT_EQ(run(mnt_RelayStat, "rs"), "\r\ndriver is not support!\n\r");
    EXPECT_EQ(run(mnt_RelayPorts, "rp 8002"), "\r\ndriver is not support!\n\r");
    EXPECT_EQ(run(mnt_RelayCrypt, "rc"), "\r\ndriver is not support!\n\r");
    EXPECT_EQ(run(mnt_Srtp, "srtp all"), "");
    // rfind with position 0 tests for a prefix. The text ends at the minus sign, so a failed write
    // with any negative status passes.
    EXPECT_EQ(run(mnt_ProcRelayDump, "rd port=8002").rfind("\r\nmnt_ProcRelayDump, write, status=-", 0), 0u);
}

TEST_F(RelayDiag, SrtpViewPicksSectionsAndReleaseAllEmptiesBothTables)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "relay_srtp is readable by root only";
    srtp_session(0, 4000); // RX rtp
    srtp_session(1, 4001); // RX rtcp
    srtp_session(4, 4002); // TX rtp
    std::string all = run(mnt_Srtp, "srtp all");
    EXPECT_NE(all.find(" [RX INFO(index="), std::string::npos) << all;
    EXPECT_NE(all.find(" [RX INFO(end)]\n\r"), std::string::npos) << all;
    EXPECT_NE(all.find(" [TX INFO(index="), std::string::npos) << all;
    EXPECT_NE(all.find(" [TX INFO(end)]\n\r"), std::string::npos) << all;

    // Two RX sessions exist, on ports 4000 and 4001, and just the second is rtcp. Searching again
    // from a + 1 shows that the rtp one was filtered out.
    std::string rx = run(mnt_Srtp, "srtp rx rtcp");
    EXPECT_EQ(rx.find("TX INFO"), std::string::npos) << rx;
    size_t a = rx.find(" [RX INFO(index=");
    ASSERT_NE(a, std::string::npos) << rx;
    EXPECT_EQ(rx.find(" [RX INFO(index=", a + 1), std::string::npos) << "one rtcp section: " << rx;
    EXPECT_NE(rx.find("rtcp"), std::string::npos) << rx;
    // 17 is the length of the end line, counting its "\n\r".
    EXPECT_EQ(rx.substr(rx.size() - 17), " [RX INFO(end)]\n\r");

    // The one TX session is rtp, so the rtcp filter leaves nothing but the end line.
    std::string tx = run(mnt_Srtp, "srtp tx rtcp");
    EXPECT_EQ(tx, " [TX INFO(end)]\n\r");
    EXPECT_EQ(run(mnt_Srtp, "srtp"), "\n\r [usage] srtp [tx|rx|all] [rtp|rtcp]");
    // A release without "all" prints nothing, just like a successful one. Hence the next check
    // that the sessions are still listed.
    EXPECT_EQ(run(mnt_Srtp, "srtp release some"), "");
    EXPECT_NE(run(mnt_Srtp, "srtp all").find("INFO(index="), std::string::npos);

    EXPECT_EQ(run(mnt_Srtp, "srtp release all"), "");
    all = run(mnt_Srtp, "srtp all");
    EXPECT_EQ(all.find("INFO(index="), std::string::npos) << all;
}

TEST_F(RelayDiag, RdUsageStopAndMissingPort)
{
    std::string got = run(mnt_ProcRelayDump, "rd");
    EXPECT_EQ(got, "\r\nsimple packet snapshot\n\r"
                   " usage : rd[ump] port=port-num [ip=ip-address] [src|dest] [rx|tx]\n\r"
                   "              [crypto] [stop] [decode] [esp|udpencap|rtp|rtcp] [wait=tenths]\n\r"
                   "  arguments:\n\r"
                   "   port-num: the udp port to capture\n\r"
                   "   ip-address: ip address in dotted decimal, default=local\n\r"
                   "   src|dest: target in ip/udp layer, source or destination, default=dest\n\r"
                   "   rx|tx: machine in tcp/ip machines, rx or tx machine, default=rx\n\r"
                   "   crypto: before the crypto engine or after, default=after crypto engine\n\r"
                   "   decode: decode rtp/rtcp header information, default=not\n\r"
                   "   esp|udpencap|rtp|rtcp: specifies the packet type\n\r"
                   "   wait: waiting time in tenths of a second, default=1 (0.1 second)\n\r"
                   "   stop: deactivate capture\n\r");
    // An unknown word brings up the usage text even though the port is valid.
    EXPECT_NE(run(mnt_ProcRelayDump, "rd port=8002 high").find("simple packet snapshot"), std::string::npos);
    EXPECT_EQ(run(mnt_ProcRelayDump, "rd stop"), "\r\ndisable snapshot...\n\r");
    EXPECT_EQ(run(mnt_ProcRelayDump, "rd decode"), "\r\nport number was not specified!\n\r");
    EXPECT_EQ(run(mnt_ProcRelayDump, "rd port=x"), "\r\nport number was not specified!\n\r");
    EXPECT_EQ(run(mnt_ProcRelayDump, "rd port=8002 ip=10.1"), "\r\n invalid ip-address!\n\r");
    // Nothing comes: silence, and the capture is disarmed again.
    EXPECT_EQ(run(mnt_ProcRelayDump, "rd port=8002"), "\r\n");
    // Reads the dump file directly, since the silent command output can't show whether a capture
    // was left armed.
    std::string t;
    ASSERT_GE(vivizaz_proc_read("/proc/driver/relay_dump", &t), 0);
    EXPECT_EQ(t.find("packet:"), std::string::npos);
    // An armed capture refuses a second command line: a failed write.
    ASSERT_GE(vivizaz_proc_write("/proc/driver/relay_dump", "ip=a140002 port=9 dest dir=rx no", 33), 0);
    // The capture armed just above, for port 9, is still waiting, so the command's own write is
    // refused with -EBUSY, which is -16 on Linux.
    got = run(mnt_ProcRelayDump, "rd port=8002");
    EXPECT_EQ(got, "\r\nmnt_ProcRelayDump, write, status=-16\n\r");
}

// An RTP packet from 10.20.0.1:4000 to the board's 10.20.0.2:8002, taken
// by the receive hook before any crypto: which filter options capture it,
// and what the packet type makes of it.
std::vector<uint8_t> rtp_to_8002()
{
    // The total length of 40 is 20 bytes of IP, 8 of UDP and 12 of RTP; the UDP length of 20
    // covers the last two. Ports are 0x0fa0 = 4000 and 0x1f42 = 8002. The zero UDP checksum means
    // none was computed, which IPv4 allows.
    std::vector<uint8_t> ip = {0x45, 0,    0,  40, 0, 1, 0,    0,    64,   17,   0,    0,   10, 20,
                               0,    1,    10, 20, 0, 2, 0x0f, 0xa0, 0x1f, 0x42, 0,    20,  0,  0,
                               0x80, 0x00, 0,  1,  0, 0, 0,    2,    0xde, 0xad, 0xbe, 0xef};
    // The IPv4 header checksum, summed while its own field is still zero. The ten words add up to
    // 0x9965, whose complement 0x669a is stored high byte first. The folding loop has no carry to
    // handle with these bytes, but other addresses or lengths can produce one.
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<uint8_t>(~sum >> 8);
    ip[11] = static_cast<uint8_t>(~sum);
    return ip;
}

TEST_F(RelayDiag, RdFilterOptionsChooseWhatIsCapturedAndTheTypeHowItIsDecoded)
{
    if (HostLoop::module())
        GTEST_SKIP() << "offers the packet to the hosted module's hook (the kernel's: relay_netns_test)";
    const std::vector<uint8_t> ip = rtp_to_8002();
    // wait counts tenths of a second: captures that must succeed get 2 s, and those that must stay
    // silent get 0.3 s to keep the test short.
    const struct {
        const char* line;
        bool captured;
    } cases[] = {
        {"rd port=8002 wait=20", true},                  // dest, rx, after the engine
        {"rd port=4000 ip=10.20.0.1 src wait=20", true}, // the source side
        {"rd port=4000 ip=10.20.0.1 wait=3", false},     // ... not the destination
        {"rd port=8002 tx wait=3", false},               // the transmit hook only
        {"rd port=8002 crypto wait=3", false},           // the crypto stage only
    };
    for (const auto& c : cases) {
        std::string got = capture(c.line, ip);
        if (c.captured) {
            EXPECT_EQ(got.rfind("\r\n0000: ", 0), 0u) << c.line << ": " << got;
            // The dump starts with the 14-byte link header, so its offset 0x10 is byte 2 of the IP
            // header: total length 0x0028, id 1, no fragment bits, TTL 64, protocol 17.
            EXPECT_NE(got.find("\n\r0010: 00 28 00 01 00 00 40 11"), std::string::npos)
                << c.line << ": " << got;
        } else {
            EXPECT_EQ(got, "\r\n") << c.line;
        }
    }
    // An even port decodes as RTP; "esp" stops after the UDP header.
    std::string rtp = capture("rd port=8002 decode wait=20", ip);
    EXPECT_NE(rtp.find("\n\r [rtp head]\n\r"), std::string::npos) << rtp;
    // The port is still 8002, so a type named on the command line takes precedence over the one
    // derived from the port.
    std::string esp = capture("rd port=8002 esp decode wait=20", ip);
    const std::string udp_end = "      t_len: 20\n\r   checksum: 0000\n\r";
    // Without this, a shorter output would make the unsigned subtraction below wrap and substr
    // throw.
    ASSERT_GE(esp.size(), udp_end.size()) << esp;
    EXPECT_EQ(esp.substr(esp.size() - udp_end.size()), udp_end) << esp;
}

// The parameter is the packet kind. It selects the script's packet, the "rd" options and the names
// of the files in the board root.
class RdJudged : public RelayDiag, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(RdJudged, DecodeMatchesTsharkFieldByField)
{
    if (!scapy_ok())
        GTEST_SKIP() << "needs python3-scapy and tshark";
    if (HostLoop::module())
        GTEST_SKIP() << "offers the packet to the hosted module's hook (the kernel's: relay_netns_test)";
    const std::string kind = GetParam();
    const std::string pcap = root.path() + "/" + kind + ".pcap";
    // The script's exit status is not looked at. If it fails, too few bytes come back, and the
    // next check wants more than the 28 of the IP and UDP headers.
    std::vector<uint8_t> ip = unhex(shell("/usr/bin/python3 " + kJudge + " build " + kind + " " + pcap));
    ASSERT_GT(ip.size(), 28u);
    // rtp and rtcp name no type and leave the choice to the port, even or odd, while udpencap has
    // to be named. Any other kind would fall through to the port 4500 options, so a new one needs
    // its own branch.
    const char* opts = kind == "rtp"    ? "port=8002 decode"
                       : kind == "rtcp" ? "port=8003 decode"
                                        : "port=4500 udpencap decode";
    std::string got = capture(std::string("rd ") + opts + " wait=5", ip);
    ASSERT_NE(got.find("0000: "), std::string::npos) << got;
    EXPECT_NE(got.find("capture time: "), std::string::npos) << got;
    // The hex lines hold the packet after the link-layer header.
    std::string hex;
    // Collects the digits of consecutive dump lines, ending at the first line without a colon in
    // fifth place. Each byte takes three characters, a space and two digits. For "0000: 00 28" the
    // line end is at 11, so i = 5 yields "00", i = 8 yields "28", and i = 11 stops the loop.
    for (size_t at = got.find("0000:"); at != std::string::npos && got[at + 4] == ':';) {
        size_t end = got.find("\n\r", at);
        for (size_t i = at + 5; i + 2 < end + 1; i += 3)
            hex += got.substr(i + 1, 2);
        at = end + 2;
    }
    std::string want;
    for (uint8_t b : ip) {
        char x[3];
        std::snprintf(x, sizeof x, "%02x", b);
        want += x;
    }
    // A search rather than a comparison, because the link-layer header comes first in the dump.
    // The expected digits are lowercase, so the dump's must be too.
    EXPECT_NE(hex.find(want), std::string::npos) << hex;
    const std::string text = root.path() + "/" + kind + ".txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the script reads it.
    std::ofstream(text) << got;
    int st = -1;
    std::string verdict =
        shell("/usr/bin/python3 " + kJudge + " judge " + kind + " " + pcap + " " + text, &st);
    EXPECT_EQ(st, 0) << verdict << got;
}

INSTANTIATE_TEST_SUITE_P(Packets, RdJudged, ::testing::Values("rtp", "rtcp", "udpencap"));

// The decoder on its own, on packets cut short or crafted: each held in a
// buffer of exactly its size, so a read past the end is a sanitizer error.
class DecodeCapture : public ::testing::Test
{
protected:
    TempBoardRoot root;
    RelayConsole console;
    void SetUp() override { console.open(); }
    void TearDown() override { console.close(); }
    // Runs the decoder on a copy of the bytes and returns what it printed. link is the length of
    // the link-layer header, 14 for Ethernet.
    std::string decode(const std::vector<uint8_t>& bytes, RdType type, int link = 14)
    {
        // Empty input gets a one-byte buffer, and the copy is skipped since data() of an empty
        // vector may be null.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
        if (!bytes.empty())
            std::memcpy(exact.get(), bytes.data(), bytes.size());
        mnt_DecodeCapture(exact.get(), static_cast<int>(bytes.size()), link, type);
        return console.take();
    }
};

// Ethernet + IPv4 (IHL 5, UDP) + UDP header, then the payload.
std::vector<uint8_t> frame(const std::vector<uint8_t>& payload, uint8_t vihl = 0x45, uint8_t proto = 17)
{
    // With byte 13 left at zero, 0x08 in byte 12 makes the EtherType 0x0800, IPv4.
    std::vector<uint8_t> f(14, 0);
    f[12] = 0x08;
    // The total length of 64 here and the UDP length of 44 below are fixed, whatever the payload.
    // The headers can therefore promise more than the buffer holds, and the decoder has to go by
    // the captured size.
    const uint8_t ip[20] = {vihl, 0, 0, 0x40, 0, 1, 0, 0, 64, proto, 0, 0, 10, 20, 0, 1, 10, 20, 0, 2};
    f.insert(f.end(), ip, ip + 20);
    const uint8_t udp[8] = {0x0f, 0xa0, 0x1f, 0x42, 0, 0x2c, 0, 0};
    f.insert(f.end(), udp, udp + 8);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// A count above the current size would pad with zeros instead of cutting.
std::vector<uint8_t> cut(std::vector<uint8_t> v, size_t n)
{
    v.resize(n);
    return v;
}

TEST_F(DecodeCapture, TruncatedAndCraftedPacketsPrintWhatFitsAndStop)
{
    // The low four bits of 0x8f announce 15 CSRC entries, 60 bytes, but 8 bytes follow the 12-byte
    // header. Two entries are printed, the last being 05060708.
    const std::vector<uint8_t> rtp15 = {0x8f, 0x08, 0, 1, 0, 0, 0, 2, 0xde, 0xad,
                                        0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7,    8};
    // A null last means that nothing at all may be printed. In "SDES item beyond its packet" the
    // length field 2 means (2 + 1) * 4 = 12 bytes, of which 10 precede the item's text. The item
    // claims 9 characters, but "ab" is all that fits, and decoding stops there without reaching
    // the goodbye packet behind it.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        RdType type;
        const char* last;   // the last line printed
        const char* absent; // never printed
    } cases[] = {
        {"empty", {}, RdType::Rtp, nullptr, "[ethernet head]"},
        {"shorter than ethernet", {1, 2, 3}, RdType::Rtp, nullptr, "[ethernet head]"},
        {"ip cut short", cut(frame({}), 30), RdType::Rtp, "       len : 30\n\r", "[ip head]"},
        {"IHL beyond the capture", frame({1, 2, 3, 4}, 0x4f), RdType::Rtp, "    dest-ip: 10.20.0.2\n\r",
         "[udp head]"},
        {"not UDP", frame({0x80, 0, 0, 0}, 0x45, 6), RdType::Rtp, "   checksum: 0000\n\r", "[rtp head]"},
        {"CSRC count beyond the capture", frame(rtp15), RdType::Rtp, "       csrc: 05060708\n\r", "p_len"},
        {"rtp header cut short", frame({0x80, 0, 0}), RdType::Rtp, "   checksum: 0000\n\r", "[rtp head]"},
        {"rtcp length beyond the capture", frame({0x81, 200, 0xff, 0xff, 1, 2, 3, 4, 5, 6}), RdType::Rtcp,
         "  [sender report packet]\n\r", "rtcp_len"},
        {"rtcp header cut short", frame({0x81, 200, 0}), RdType::Rtcp, "   checksum: 0000\n\r",
         "[rtcp head]"},
        {"SDES item beyond the capture", frame({0x81, 202, 0, 3, 1, 2, 3, 4, 1, 200, 'a', 'b', 'c', 'd'}),
         RdType::Rtcp, "             name: abcd\n\r", "rtcp_len"},
        {"SDES item beyond its packet",
         frame({0x81, 202, 0, 2, 1, 2, 3, 4, 1, 9, 'a', 'b', 0x81, 203, 0, 1, 1, 2, 3, 4}), RdType::Rtcp,
         "             name: ab\n\r", "goodbye"},
        {"udp-encapsulated cut short", frame({0xc0, 0xff, 0xee}), RdType::UdpEncap, "   checksum: 0000\n\r",
         "spi"},
    };
    for (const Case& c : cases) {
        std::string out = decode(c.bytes, c.type);
        if (c.last) {
            // Keeps the unsigned subtraction in the next line from wrapping when the output is too
            // short.
            ASSERT_GE(out.size(), std::strlen(c.last)) << c.name << ": " << out;
            EXPECT_EQ(out.substr(out.size() - std::strlen(c.last)), c.last) << c.name << ": " << out;
        } else {
            EXPECT_EQ(out, "") << c.name;
        }
        EXPECT_EQ(out.find(c.absent), std::string::npos) << c.name << ": " << out;
    }
}

} // namespace
