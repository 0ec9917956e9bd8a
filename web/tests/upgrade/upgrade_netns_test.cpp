// Upgrades ordered by the call server against real servers in the lan
// namespace: the tools' TFTP server with CRC blocks, tftpd-hpa and
// pyftpdlib (active and passive FTP).
#include "upgrade_fixture.h"

#include "gateway/boardmsg.h"
#include "gateway/hooks.h"
#include "gateway/startup.h"
#include "platform/reboot.h"
#include "platform/testing/netns.h"
#include "web/download.h"
#include "web/ftpclient.h"
#include "web/tftp.h"

#include <cstdlib>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <signal.h>
#include <sstream>
#include <thread>
#include <vector>

namespace
{

std::atomic<int> g_reboots{0};
std::atomic<double> g_rebootAt{0}; // monotonic seconds of the last reboot

double mono_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

class UpgradeNet : public UpgradeTest
{
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (network namespaces)";
        ASSERT_TRUE(topo.ok());
        g_oDownloading = 0;
        g_reboots = 0;
        g_bUpgradeTask = false;
        g_oWatchdogEnable = 1; // as a board starts; an upgrade's reboot left it off
        // Ticks of 200 us: the 30 s limits take 0.6 s, the 60 s pauses 1.2 s.
        g_dwTick10msUs = 200;
        inet_pton(AF_INET, NetnsTopology::kBoardEth0, &g_dwLocalIpAddr);
        const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x5a};
        std::memcpy(g_oMacAddress, mac, 6);
        // The upgrade thread ends where the board would go down.
        plat_reboot_set_hook([](const char*) {
            g_rebootAt = mono_seconds();
            ++g_reboots;
            pthread_exit(nullptr);
        });
        srv = root.host("/tmp") + "/srv";
        mkdir(srv.c_str(), 0755);
    }
    void TearDown() override
    {
        // An upgrade task still running would reach into the next test.
        for (int i = 0; i < 1500 && g_bUpgradeTask && g_reboots == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(!g_bUpgradeTask || g_reboots > 0) << "an upgrade task outlived its test";
        while (!pids.empty())
            stop_server();
        plat_reboot_set_hook(nullptr);
        g_dwTick10msUs = 10000;
    }

    // Starts a server in the lan namespace; waits for its ready file.
    void start(const std::string& cmd, const std::string& ready)
    {
        unlink(ready.c_str());
        std::string out = NetnsTopology::sh_out(topo.lan(), cmd + " >/dev/null 2>&1 & echo $!");
        pids.push_back(std::atoi(out.c_str()));
        struct stat st;
        for (int i = 0; i < 500 && stat(ready.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (stat(ready.c_str(), &st) != 0)
            ADD_FAILURE() << "the server did not start: " << cmd;
    }

    // A process that has not ended (a zombie has).
    static bool running(int pid)
    {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string st((std::istreambuf_iterator<char>(f)), {});
        size_t p = st.rfind(')');
        return p != std::string::npos && p + 2 < st.size() && st[p + 2] != 'Z';
    }

    // Before each case of a table: no download nor task left, the console
    // and the server's log read afresh.
    void fresh_attempt()
    {
        g_oDownloading = 0;
        g_bUpgradeTask = false;
        console();
        unlink((srv + "/log").c_str());
    }

    // The FTP server of tools/upgrade/ftphostile.py with these flags,
    // logging to srv/log.
    void start_ftphostile(const std::string& flags = "")
    {
        start("python3 " + std::string(KEMA_TOOLS_DIR) + "/upgrade/ftphostile.py " + srv + " " + srv + "/log " + srv +
                  "/ready " + flags,
              srv + "/ready");
    }

    // Ends the server started last, and waits until it has let its port go
    // (the next server binds the same one).
    void stop_server()
    {
        int pid = pids.back();
        pids.pop_back();
        kill(pid, SIGTERM);
        for (int i = 0; i < 500 && running(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(running(pid)) << "server " << pid << " did not end";
    }

    // A server that misbehaves: its flags, the console line each attempt
    // ends with, and the tick (microseconds of a 10-ms tick) it runs under.
    struct HostileCase {
        const char* what;
        const char* flags;
        const char* line;
        uint32_t tick;
    };

    std::string text(const std::string& path)
    {
        std::ifstream f(path);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    }

    static size_t count(const std::string& t, const std::string& what)
    {
        size_t n = 0;
        for (size_t p = 0; (p = t.find(what, p)) != std::string::npos; p += what.size())
            ++n;
        return n;
    }

    // The call server's type-8 body, made by tavosim's upgrade module.
    std::vector<uint8_t> order(const std::string& args)
    {
        std::string hex = NetnsTopology::sh_out(topo.lan(), std::string("python3 ") + KEMA_TOOLS_DIR +
                                                                "/tavosim/upgrade.py body " + args);
        std::vector<uint8_t> b;
        for (size_t i = 0; i + 1 < hex.size() && std::isxdigit((unsigned char)hex[i]); i += 2)
            b.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
        return b;
    }

    // Delivers an upgrade order on a thread of the board's namespace (the
    // upgrade thread it starts lives there) and waits for the reboot or
    // for the download to be over.
    void deliver(const std::vector<uint8_t>& body, int waitMs)
    {
        NetnsTopology::run_in(topo.board(), [&] { Process_CSLNK_Upgrade(body.data(), (int)body.size(), 0); });
        for (int i = 0; i < waitMs / 20 && g_reboots == 0; ++i)
            sleep_ms(20);
    }

    // Waits while the console is kept from filling up; console() gives
    // all it took since the last call.
    void sleep_ms(int ms)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        con_ += web_console();
    }
    std::string console()
    {
        std::string c = con_ + web_console();
        con_.clear();
        return c;
    }
    std::string con_;

    std::string image(const char* hostsText)
    {
        src("hosts", hostsText);
        src("pad.bin", std::string(3000, 'p'));
        build("etc hosts name=hosts\nhome pad.bin name=pad.bin\n", "/tmp/fw.rom");
        return read("/tmp/fw.rom");
    }

    std::string key(const char* name)
    {
        char buf[128] = "";
        return ConfigGetParam(name, buf, sizeof buf) == CONFIG_OK ? buf : "<missing>";
    }

    void plain_from_tftpd(size_t size);

    NetnsTopology topo;
    std::string srv;
    std::vector<int> pids;
};

TEST_F(UpgradeNet, TftpCrcUpgradeOrderedByTheCallServer)
{
    // The server re-sends a block after a real second: so are the polls.
    g_dwTick10msUs = 10000;
    std::ofstream(srv + "/37C_v2.rom", std::ios::binary) << image("tftp upgrade");
    std::string tools = KEMA_TOOLS_DIR;
    start("python3 " + tools + "/upgrade/tftpcrcd.py " + srv + " --log " + srv + "/log --ready " + srv +
              "/ready --corrupt 2",
          srv + "/ready");
    deliver(order("--server 10.20.0.1 --file 37C_v2.rom --method tftp --mode fixed"), 20000);
    ASSERT_EQ(g_reboots.load(), 1);
    EXPECT_EQ(read("/etc/hosts"), "tftp upgrade");
    // The download's own file, by the name it was written under, is gone.
    std::string con = console();
    EXPECT_NE(con.find("File Open Sucess for upgrading [/home/GS37C_v2.rom____,rom]\r\n"), std::string::npos);
    EXPECT_FALSE(exists("/home/GS37C_v2.rom____,rom"));
    for (int i = 0; i < 400 && text(srv + "/log").find("END") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string log = text(srv + "/log");
    EXPECT_EQ(count(log, " RRQ 37C_v2.rom\n"), 1u) << log;
    // The corrupted block 2 is never acknowledged; its good copy once.
    EXPECT_EQ(count(log, " ACK 2\n"), 1u) << log;
    EXPECT_EQ(count(log, " UPGRADE-OK\n"), 5u) << log;
    EXPECT_NE(con.find("Tftp - bad CRC data received #2 \r\n"), std::string::npos);
    EXPECT_EQ(key("UPGRADE"), "NO");
    for (const char* k : {"UPGR_METHOD", "UPGR_MODE", "UPGR_SERV", "UPGR_FILENAME"})
        EXPECT_EQ(key(k), "<missing>") << k;
    EXPECT_EQ(g_oWatchdogEnable.load(), 0); // the hardware watchdog runs unkicked
}

TEST_F(UpgradeNet, AFailedTftpTransferGivesTheBoardBack)
{
    // The server knows no such file: every attempt fails, no reboot, the
    // keys stay as the order left them and the claim is given back.
    std::string tools = KEMA_TOOLS_DIR;
    start("python3 " + tools + "/upgrade/tftpcrcd.py " + srv + " --log " + srv + "/log --ready " + srv +
              "/ready --transfers 10",
          srv + "/ready");
    deliver(order("--server 10.20.0.1 --file missing.rom --method tftp --mode fixed"), 0);
    // The task's end gives the order's claim back.
    std::string con;
    for (int i = 0; i < 1000 && g_bUpgradeTask; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        con += console();
    }
    con += console();
    ASSERT_FALSE(g_bUpgradeTask) << "the TFTP task did not end";
    EXPECT_NE(con.find("TFTP upgrade failed after 10 attempts"), std::string::npos);
    EXPECT_NE(con.find("Tftp - file not found\r\n"), std::string::npos);
    EXPECT_EQ(count(text(srv + "/log"), " RRQ missing.rom\n"), 10u);
    EXPECT_EQ(g_reboots.load(), 0);
    EXPECT_EQ(g_oDownloading.load(), 0);
    EXPECT_EQ(g_oWatchdogEnable.load(), 1);
    EXPECT_EQ(key("UPGRADE"), "YES");
    EXPECT_EQ(count(text(srv + "/log"), "UPGRADE-OK"), 0u);
}

TEST_F(UpgradeNet, RequestIsSentAgainEvery750PollsWithoutAnswer)
{
    // Three requests go unanswered: the client asks again at 750, 1500 and
    // 2250 empty polls (7.5 s apart), then the transfer runs.
    std::ofstream(srv + "/37C", std::ios::binary) << image("late");
    std::string tools = KEMA_TOOLS_DIR;
    start("python3 " + tools + "/upgrade/tftpcrcd.py " + srv + " --log " + srv + "/log --ready " + srv +
              "/ready --ignore-requests 3",
          srv + "/ready");
    // Without a fixed server the call server's address and the image code.
    ConfigSetParam("TAVPIPADDRESS", "10.20.0.1");
    // The client's polls are real 10 ms: so is the transfer's time limit.
    g_dwTick10msUs = 10000;
    deliver(order("--method tftp"), 40000);
    ASSERT_EQ(g_reboots.load(), 1);
    std::istringstream in(text(srv + "/log"));
    std::vector<double> rrq;
    std::string line;
    while (std::getline(in, line))
        if (line.find(" RRQ ") != std::string::npos)
            rrq.push_back(std::stod(line));
    ASSERT_EQ(rrq.size(), 4u);
    for (size_t i = 1; i < rrq.size(); ++i) {
        EXPECT_GT(rrq[i] - rrq[i - 1], 7.4);
        EXPECT_LT(rrq[i] - rrq[i - 1], 10.0);
    }
    EXPECT_EQ(read("/etc/hosts"), "late");
}

// Reads a file from tftpd-hpa in the lan namespace with plain blocks.
void UpgradeNet::plain_from_tftpd(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (char)(i * 7 + i / 65536);
    std::ofstream(srv + "/plain.bin", std::ios::binary) << data;
    chmod(srv.c_str(), 0755);
    chmod(root.path().c_str(), 0755);
    chmod(root.host("/tmp").c_str(), 0755);
    std::string pid = srv + "/tftpd.pid";
    NetnsTopology::sh(topo.lan(), "/usr/sbin/in.tftpd --listen --address 10.20.0.1:69 "
                                  "--secure --user nobody --pidfile " +
                                      pid + " " + srv);
    struct stat st;
    for (int i = 0; i < 200 && stat(pid.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pids.push_back(std::atoi(text(pid).c_str()));
    std::string got;
    uint32_t status = 0;
    NetnsTopology::run_in(topo.board(), [&] {
        TftpHandle* h = TftpOpen(inet_addr(NetnsTopology::kLanEth0), "plain.bin");
        ASSERT_NE(h, nullptr);
        static uint8_t buf[2048];
        for (int n; (n = TftpRead(h, buf, sizeof buf)) > 0;)
            got.append(reinterpret_cast<char*>(buf), (size_t)n);
        status = TftpStatus(h);
        TftpClose(h);
    });
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
    EXPECT_EQ(status, TFTPSTATE_DONE << 16);
}

TEST_F(UpgradeNet, PlainTftpReadsFromTftpdHpa)
{
    plain_from_tftpd(5000);
}

// Past block 65535 the numbers wrap to 0 (a file of 32 MiB and more).
TEST_F(UpgradeNet, PlainTftpPastBlock65535)
{
    plain_from_tftpd(65536u * 512 + 700);
}

// Passive FTP against pyftpdlib, whose "227" reply names a foreign
// address: the data connection still goes to the control connection's
// server; the board writes its MAC there first.
TEST_F(UpgradeNet, PassiveFtpWithAKnownSize)
{
    // An image of 300000 bytes: four writes of 64 KiB and the rest.
    src("hosts", "ftp passive");
    src("pad.bin", std::string(300000 - 32 - 2 * 36 - 11, 'q'));
    build("etc hosts name=hosts\nhome pad.bin name=pad.bin\n", "/tmp/fw.rom");
    ASSERT_EQ(read("/tmp/fw.rom").size(), 300000u);
    std::ofstream(srv + "/37C", std::ios::binary) << read("/tmp/fw.rom");
    std::string tools = KEMA_TOOLS_DIR;
    start("/usr/bin/python3 " + tools + "/upgrade/ftpserver.py " + srv + " " + srv + "/log " + srv +
              "/ready --size known --masquerade 192.0.2.7",
          srv + "/ready");
    deliver(order("--server 10.20.0.1 --method ftp --mode pasv"), 20000);
    ASSERT_EQ(g_reboots.load(), 1);
    EXPECT_EQ(read("/etc/hosts"), "ftp passive");
    std::string log = text(srv + "/log");
    EXPECT_NE(log.find("CMD USER user 02112233445a\n"), std::string::npos) << log;
    EXPECT_NE(log.find("CMD PASS ****\n"), std::string::npos) << log;
    EXPECT_NE(log.find("CMD PASV\n"), std::string::npos) << log;
    EXPECT_NE(log.find("DATA-IN 02112233445a\n"), std::string::npos) << log;
    EXPECT_NE(log.find("CMD RETR 37C\n"), std::string::npos) << log;
    EXPECT_NE(log.find("CMD QUIT TRUE\n"), std::string::npos) << log;
    std::string con = console();
    EXPECT_NE(con.find("FTP << 150 300000 \r\n"), std::string::npos);
    EXPECT_EQ(count(con, "FTP Write 1 ["), 4u);
    EXPECT_EQ(read("/home/pad.bin").size(), 300000u - 32 - 2 * 36 - 11);
    EXPECT_EQ(con.find("tremblok"), std::string::npos); // the password is never printed
    EXPECT_NE(con.find("FTP Upgrade Complete and Reset \r\n"), std::string::npos);
    EXPECT_EQ(key("UPGRADE"), "NO");
}

TEST_F(UpgradeNet, PassiveFtpWithAnUnknownSizeAndABadImageThreeTimes)
{
    // An image that fails its CRC: QUIT FALSE each time, three attempts,
    // then the reboot into the old firmware.
    src("hosts", "never");
    build("etc hosts name=hosts\n", "/tmp/bad.rom", "--bad-crc");
    std::ofstream(srv + "/37C", std::ios::binary) << read("/tmp/bad.rom");
    std::string tools = KEMA_TOOLS_DIR;
    start("/usr/bin/python3 " + tools + "/upgrade/ftpserver.py " + srv + " " + srv + "/log " + srv +
              "/ready --size unknown",
          srv + "/ready");
    ConfigSetParam("TAVPIPADDRESS", "10.20.0.1");
    deliver(order("--method ftp --mode pasv"), 30000);
    ASSERT_EQ(g_reboots.load(), 1);
    std::string log = text(srv + "/log");
    EXPECT_EQ(count(log, "CMD QUIT FALSE\n"), 3u) << log;
    EXPECT_EQ(count(log, "CMD QUIT TRUE\n"), 0u) << log;
    EXPECT_EQ(count(log, "CMD RETR 37C\n"), 3u) << log;
    EXPECT_FALSE(exists("/etc/hosts"));
    EXPECT_EQ(key("UPGRADE"), "YES");
}

// Active FTP: the board's PORT names its own address and port 6789 and
// the server connects there; this "150" carries no size, so the image is
// complete when the data connection ends. (vsftpd cannot serve the board:
// it refuses user names holding a space, and the board's is "user <MAC>".)
TEST_F(UpgradeNet, ActiveFtpWithAnUnknownSize)
{
    std::ofstream(srv + "/37C", std::ios::binary) << image("ftp active");
    std::string tools = KEMA_TOOLS_DIR;
    start("/usr/bin/python3 " + tools + "/upgrade/ftpserver.py " + srv + " " + srv + "/log " + srv +
              "/ready --size unknown",
          srv + "/ready");
    ConfigSetParam("TAVPIPADDRESS", "10.20.0.1");
    deliver(order("--method ftp"), 20000);
    ASSERT_EQ(g_reboots.load(), 1);
    EXPECT_EQ(read("/etc/hosts"), "ftp active");
    std::string log = text(srv + "/log");
    EXPECT_NE(log.find("CMD USER user 02112233445a\n"), std::string::npos) << log;
    EXPECT_NE(log.find("CMD PORT 10,20,0,2,26,133\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("CMD PASV"), std::string::npos) << log;
    EXPECT_NE(log.find("CMD QUIT TRUE\n"), std::string::npos) << log;
    EXPECT_EQ(key("UPGRADE"), "NO");
}

TEST_F(UpgradeNet, FtpFailuresEndInTheRebootAfterThreeAttempts)
{
    struct Case {
        const char* what;
        std::string server;
        const char* password; // the board's FTPPASSWORD, empty: the default
        const char* line;
        int lines;
        int quits; // QUIT FALSE the server logged
    } cases[] = {
        {"refused login",
         "/usr/bin/python3 " + std::string(KEMA_TOOLS_DIR) + "/upgrade/ftpserver.py " + srv + " " + srv +
             "/log " + srv + "/ready --refuse-login",
         "", "FTP Control Return Value Mismatch 2[230:530] \r\n", 3, 3},
        // The test server checks the password: a wrong one never logs in.
        {"wrong password",
         "/usr/bin/python3 " + std::string(KEMA_TOOLS_DIR) + "/upgrade/ftpserver.py " + srv + " " + srv +
             "/log " + srv + "/ready",
         "not-the-password", "FTP Control Return Value Mismatch 2[230:530] \r\n", 3, 3},
        {"silent server", "python3 " + srv + "/silent.py", "", "FTP timeout 1 \r\n", 3, 0},
    };
    std::ofstream(srv + "/37C", std::ios::binary) << image("never");
    std::ofstream(srv + "/silent.py") << "import socket\ns = socket.socket()\n"
                                         "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                         "s.bind(('10.20.0.1', 21))\ns.listen(5)\nopen('"
                                      << srv
                                      << "/ready', 'w').close()\n"
                                         "held = []\nwhile True:\n    held.append(s.accept())\n";
    ConfigSetParam("TAVPIPADDRESS", "10.20.0.1");
    for (const auto& c : cases) {
        g_reboots = 0;
        fresh_attempt();
        ConfigSetParam(FTP_PASSWORD_KEY, c.password);
        start(c.server, srv + "/ready");
        deliver(order("--method ftp --mode pasv"), 20000);
        ASSERT_EQ(g_reboots.load(), 1) << c.what;
        std::string con = console();
        EXPECT_EQ(count(con, c.line), (size_t)c.lines) << c.what << con;
        EXPECT_EQ(count(con, "My IP Addr 10.20.0.2 \r\n"), 3u) << c.what;
        std::string log = text(srv + "/log");
        EXPECT_EQ(count(log, "CMD QUIT FALSE\n"), (size_t)c.quits) << c.what << log;
        EXPECT_EQ(log.find("CMD QUIT TRUE"), std::string::npos) << c.what << log;
        EXPECT_FALSE(exists("/etc/hosts")) << c.what;
        stop_server();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ConfigSetParam(FTP_PASSWORD_KEY, "");
}

// Servers that keep a transfer going or send more than any image: every
// attempt ends within its bounds, and the board reboots after the third.
TEST_F(UpgradeNet, HostileFtpServersMeetTheTransferBounds)
{
    // tick: microseconds of a 10-ms tick. At 50 a transfer may take 3 s and
    // a pause in the data 150 ms; at 200, 12 s and 600 ms.
    const HostileCase cases[] = {
        {"one byte at a time", "--data drip --every 0.02", "FTP transfer time limit \r\n", 50},
        // The only case that ever fills the 64 KiB buffer.
        {"data without end, no size", "--data flood --size unknown", "FTP !!Failed - image too large\r\n", 200},
        {"more data than announced", "--data flood", "FTP !!Failed - image too large\r\n", 200},
        {"a size beyond any image", "--size 99999999", "FTP !!Failed - image too large\r\n", 50},
        {"a reply of endless lines", "--banner endless", "FTP reply too long \r\n", 200},
        {"a line of 1000 bytes", "--banner longline", "FTP reply too long \r\n", 50},
        {"a line without end", "--banner noend", "FTP reply too long \r\n", 200},
    };
    std::ofstream(srv + "/37C", std::ios::binary) << image("hostile");
    ConfigSetParam("TAVPIPADDRESS", "10.20.0.1");
    for (const auto& c : cases) {
        g_dwTick10msUs = c.tick;
        g_reboots = 0;
        fresh_attempt();
        start_ftphostile(c.flags);
        double t0 = mono_seconds();
        deliver(order("--method ftp --mode pasv"), 40000);
        ASSERT_EQ(g_reboots.load(), 1) << c.what << console();
        EXPECT_LT(g_rebootAt - t0, 25.0) << c.what;
        std::string con = console();
        EXPECT_EQ(count(con, c.line), 3u) << c.what << con;
        // Never more than the board can hold was taken in, nor more than
        // announced.
        EXPECT_EQ(con.find("FTP Total Receive [16842752]"), std::string::npos) << c.what;
        EXPECT_EQ(con.find("FTP Write 1 [") != std::string::npos,
                  std::string(c.flags) == "--data flood --size unknown")
            << c.what;
        EXPECT_FALSE(exists("/etc/hosts")) << c.what;
        EXPECT_EQ(count(text(srv + "/log"), "CMD QUIT TRUE"), 0u) << c.what;
        stop_server();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The image is written to /home/GS<code>down.rom while it arrives; the
// dialogue runs "FTP Client Create!" first.
TEST_F(UpgradeNet, FtpImageFileWhileTheDataArrives)
{
    std::ofstream(srv + "/37C", std::ios::binary) << image("unused");
    g_dwTick10msUs = 50;
    ConfigSetParam("TAVPIPADDRESS", "10.20.0.1");
    start_ftphostile("--data drip --every 0.02");
    deliver(order("--method ftp --mode pasv"), 0);
    bool seen = false;
    for (int i = 0; i < 250 && !seen; ++i) {
        seen = exists("/home/GS37Cdown.rom");
        sleep_ms(20);
    }
    EXPECT_TRUE(seen) << console();
    for (int i = 0; i < 1500 && g_reboots == 0; ++i)
        sleep_ms(20);
    ASSERT_EQ(g_reboots.load(), 1);
    std::string con = console();
    EXPECT_NE(con.find("FTP Client Create!\r\n"), std::string::npos);
    EXPECT_FALSE(exists("/home/GS37Cdown.rom")); // a failed transfer leaves nothing
}

// Passive data connection after "150"; a size written "N," is N; after
// "226" the client reads up to that size and stops, although the data
// connection stays open. A data connection that ends short of the size
// fails with [Err 2].
TEST_F(UpgradeNet, FtpSizeAndTheEndOfTheTransfer)
{
    std::string img = image("sized");
    std::ofstream(srv + "/37C", std::ios::binary) << img;
    ConfigSetParam("TAVPIPADDRESS", "10.20.0.1");
    auto serve = [&](const std::string& flags) {
        unlink((srv + "/log").c_str());
        start_ftphostile(flags);
    };

    serve("--data early226 --size " + std::to_string(img.size()) + ",");
    deliver(order("--method ftp --mode pasv"), 20000);
    ASSERT_EQ(g_reboots.load(), 1);
    EXPECT_EQ(read("/etc/hosts"), "sized");
    std::string log = text(srv + "/log");
    EXPECT_NE(log.find("DATA after 150\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("DATA before 150"), std::string::npos) << log;
    EXPECT_EQ(count(log, "CMD QUIT TRUE\n"), 1u) << log;
    std::string con = console();
    EXPECT_NE(con.find("FTP << 150 " + std::to_string(img.size()) + ", \r\n"), std::string::npos);
    EXPECT_EQ(con.find("FTP timeout 3"), std::string::npos); // not read to the end of the stream
    stop_server();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    g_reboots = 0;
    g_oDownloading = 0;
    g_bUpgradeTask = false;
    unlink(root.host("/etc/hosts").c_str());
    serve("--data short");
    deliver(order("--method ftp --mode pasv"), 20000);
    ASSERT_EQ(g_reboots.load(), 1);
    EXPECT_EQ(count(console(), "FTP Receive Fail [Err 2] \r\n"), 3u);
    EXPECT_EQ(count(text(srv + "/log"), "CMD QUIT FALSE\n"), 3u);
    EXPECT_FALSE(exists("/etc/hosts"));
}

// Three attempts, each followed by its 60 s pause (1.2 s at the tests'
// ticks), the last one before the reboot.
TEST_F(UpgradeNet, FtpPausesAfterEveryFailedAttempt)
{
    std::ofstream(srv + "/37C", std::ios::binary) << image("never");
    ConfigSetParam("TAVPIPADDRESS", "10.20.0.1");
    ConfigSetParam(FTP_PASSWORD_KEY, "not-the-password");
    start_ftphostile();
    deliver(order("--method ftp --mode pasv"), 20000);
    ConfigSetParam(FTP_PASSWORD_KEY, "");
    ASSERT_EQ(g_reboots.load(), 1);
    std::istringstream in(text(srv + "/log"));
    std::vector<double> at;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("CONNECT ", 0) == 0)
            at.push_back(std::stod(line.substr(8)));
    ASSERT_EQ(at.size(), 3u);
    // The reboot itself comes 1.4 s after its start.
    at.push_back(g_rebootAt - 1.4);
    const double pause = FTP_RETRY_TICKS * 200e-6;
    for (size_t i = 1; i < at.size(); ++i) {
        EXPECT_GT(at[i] - at[i - 1], pause - 0.05) << i;
        EXPECT_LT(at[i] - at[i - 1], pause + 1.0) << i;
    }
}

// An image refused by the board-issue rule ends the attempts at once.
TEST_F(UpgradeNet, FtpStopsAtAnImageRefusedByTheBoardIssue)
{
    src("hosts", "revision 0");
    build("etc hosts name=hosts\n", "/tmp/r0.rom", "--revision 0");
    std::ofstream(srv + "/37C", std::ios::binary) << read("/tmp/r0.rom");
    g_oBoardIssue = 5;
    ConfigSetParam("TAVPIPADDRESS", "10.20.0.1");
    start_ftphostile();
    double t0 = mono_seconds();
    deliver(order("--method ftp --mode pasv"), 20000);
    ASSERT_EQ(g_reboots.load(), 1);
    EXPECT_EQ(g_bUpgradeAbort, 1);
    std::string log = text(srv + "/log");
    EXPECT_EQ(count(log, "CMD RETR 37C\n"), 1u) << log;
    EXPECT_EQ(count(log, "CMD QUIT FALSE\n"), 1u) << log;
    EXPECT_LT(g_rebootAt - 1.4 - t0, FTP_RETRY_TICKS * 200e-6); // no pause either
    EXPECT_FALSE(exists("/etc/hosts"));
    EXPECT_EQ(key("UPGRADE"), "YES");
}

// Active mode: a lan host that connects to the data port first is turned
// away; the image comes from the control connection's server.
TEST_F(UpgradeNet, ActiveFtpTakesDataOnlyFromTheServer)
{
    ASSERT_EQ(NetnsTopology::sh(topo.lan(), "ip addr add 10.20.0.9/24 dev lan0"), 0);
    std::ofstream(srv + "/37C", std::ios::binary) << image("from the server");
    std::ofstream(srv + "/evil", std::ios::binary) << image("from an intruder");
    ConfigSetParam("TAVPIPADDRESS", "10.20.0.1");
    start_ftphostile("--intruder 10.20.0.9");
    deliver(order("--method ftp"), 20000);
    ASSERT_EQ(g_reboots.load(), 1);
    EXPECT_EQ(read("/etc/hosts"), "from the server");
    EXPECT_NE(console().find("FTP DataSock from 10.20.0.9 refused \r\n"), std::string::npos);
}

// Many forged orders while one upgrade task runs: each is refused, traced,
// and no thread is started for it.
TEST_F(UpgradeNet, OneUpgradeTaskAtATime)
{
    auto threads = [] {
        int n = 0;
        if (DIR* d = opendir("/proc/self/task")) {
            while (dirent* e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    };
    // No TFTP server: the task's attempts go unanswered.
    g_dwTick10msUs = 50;
    std::vector<uint8_t> body = order("--server 10.20.0.1 --file none.rom --method tftp --mode fixed");
    std::vector<uint8_t> ftp = order("--server 10.20.0.1 --method ftp --mode pasv");
    int before = threads();
    deliver(body, 0);
    for (int i = 0; i < 200 && !g_oDownloading; ++i)
        sleep_ms(5);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 50; ++i)
        deliver(i % 2 ? ftp : body, 0);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    int during = threads();
    EXPECT_LE(during - before, 5) << before << " -> " << during; // the task, and helpers of the run
    EXPECT_EQ(count(out, "Process_CSLNK_Upgrade : an upgrade task is running, order refused\r\n"), 50u);
    EXPECT_EQ(key("UPGR_METHOD"), "TFTP"); // the refused FTP orders changed nothing
    for (int i = 0; i < 1500 && g_bUpgradeTask; ++i)
        sleep_ms(20);
    ASSERT_FALSE(g_bUpgradeTask);
    EXPECT_EQ(g_reboots.load(), 0);
    // Once the task has ended, the next order is taken.
    deliver(body, 0);
    EXPECT_TRUE(g_bUpgradeTask);
}

// A TFTP server with a file without end, at full speed or at a slow pace:
// the transfer stops at the largest image or at its time limit, the claim
// is given back and the main loop ticks again.
TEST_F(UpgradeNet, HostileTftpServersMeetTheTransferBounds)
{
    // tick as above: at 1000 only the size can end the fast transfer, at
    // the largest image the board's flash (1 MiB here) holds.
    devmodel_set("flash_size", "1048576");
    const std::string refused = "Download refused: more than 1048576 bytes\r\n";
    const HostileCase cases[] = {
        {"blocks without end", "--endless", refused.c_str(), 1000},
        {"one block at a time", "--endless --every 0.005", "Tftp transfer time limit\r\n", 50},
    };
    std::string tools = KEMA_TOOLS_DIR;
    for (const auto& c : cases) {
        g_dwTick10msUs = c.tick;
        fresh_attempt();
        start("python3 " + tools + "/upgrade/tftpcrcd.py " + srv + " --log " + srv + "/log --ready " + srv +
                  "/ready " + c.flags,
              srv + "/ready");
        deliver(order("--server 10.20.0.1 --file 37C --method tftp --mode fixed"), 0);
        for (int i = 0; i < 400 && !g_oDownloading; ++i)
            sleep_ms(5);
        ASSERT_TRUE(g_oDownloading) << c.what;
        // The main loop's turn waits while the download holds the claim.
        std::atomic<bool> back{false};
        std::thread loop([&] {
            int64_t deadline = 0;
            Gw_MainLoopTurn(&deadline);
            back = true;
        });
        for (int i = 0; i < 2000 && !back; ++i)
            sleep_ms(10);
        bool returned = back;
        if (!returned)
            g_oExitFlag = 1; // ends the loop's wait
        loop.join();
        g_oExitFlag = 0;
        EXPECT_TRUE(returned) << c.what << ": the main tick stayed stopped";
        std::string con = console();
        EXPECT_EQ(count(con, c.line), 1u) << c.what << "\n" << con.substr(con.size() > 2000 ? con.size() - 2000 : 0);
        for (int i = 0; i < 500 && text(srv + "/log").find("END") == std::string::npos; ++i)
            sleep_ms(10);
        std::string log = text(srv + "/log");
        EXPECT_NE(log.find("ERROR 0\n"), std::string::npos) << c.what; // the server is told
        // The block past the largest image is the last one taken.
        EXPECT_LE(count(log, " ACK "), (size_t)(1048576 / 512) + 1) << c.what;
        EXPECT_FALSE(exists("/etc/hosts"));
        // The other attempts find no server; the task ends without a reboot.
        g_dwTick10msUs = 50;
        stop_server();
        for (int i = 0; i < 1500 && g_bUpgradeTask; ++i)
            sleep_ms(20);
        ASSERT_FALSE(g_bUpgradeTask) << c.what;
        EXPECT_EQ(g_reboots.load(), 0);
    }
}

// An image the board-issue rule refuses ends the TFTP task at once: one
// request, no reboot, the keys as the order left them.
TEST_F(UpgradeNet, TftpStopsAtAnImageRefusedByTheBoardIssue)
{
    src("hosts", "revision 0");
    build("etc hosts name=hosts\n", "/tmp/r0.rom", "--revision 0");
    std::ofstream(srv + "/37C", std::ios::binary) << read("/tmp/r0.rom");
    g_oBoardIssue = 5;
    std::string tools = KEMA_TOOLS_DIR;
    start("python3 " + tools + "/upgrade/tftpcrcd.py " + srv + " --log " + srv + "/log --ready " + srv +
              "/ready --transfers 10",
          srv + "/ready");
    deliver(order("--server 10.20.0.1 --file 37C --method tftp --mode fixed"), 0);
    for (int i = 0; i < 1500 && g_bUpgradeTask; ++i)
        sleep_ms(20);
    ASSERT_FALSE(g_bUpgradeTask);
    EXPECT_EQ(g_reboots.load(), 0);
    EXPECT_EQ(g_oDownloading.load(), 0);
    EXPECT_EQ(g_bUpgradeAbort, 1);
    EXPECT_EQ(count(text(srv + "/log"), " RRQ 37C\n"), 1u);
    EXPECT_EQ(count(text(srv + "/log"), "UPGRADE-OK"), 0u);
    EXPECT_FALSE(exists("/etc/hosts"));
    EXPECT_EQ(key("UPGRADE"), "YES");
    EXPECT_EQ(key("UPGR_MODE"), "FIXED");
}

} // namespace
