// Upgrades ordered by the call server against real servers in the lan
// namespace: the tools' TFTP server with CRC blocks, tftpd-hpa and
// pyftpdlib (active and passive FTP).
#include "upgrade_fixture.h"

#include "gateway/boardmsg.h"
#include "gateway/hooks.h"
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
        g_dwTftpRetryPause = 0;
        g_dwFtpRetryPause = 0;
        g_dwFtpTimeoutMs = 5000;
        inet_pton(AF_INET, NetnsTopology::kBoardEth0, &g_dwLocalIpAddr);
        const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x5a};
        std::memcpy(g_oMacAddress, mac, 6);
        // The upgrade thread ends where the board would go down.
        plat_reboot_set_hook([](const char*) {
            ++g_reboots;
            pthread_exit(nullptr);
        });
        srv = root.host("/tmp") + "/srv";
        mkdir(srv.c_str(), 0755);
    }
    void TearDown() override
    {
        for (int pid : pids)
            kill(pid, SIGTERM);
        plat_reboot_set_hook(nullptr);
        g_dwFtpTimeoutMs = 30000;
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
    }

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
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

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
    std::ofstream(srv + "/37C_v2.rom", std::ios::binary) << image("tftp upgrade");
    std::string tools = KEMA_TOOLS_DIR;
    start("python3 " + tools + "/upgrade/tftpcrcd.py " + srv + " --log " + srv + "/log --ready " + srv +
              "/ready --corrupt 2",
          srv + "/ready");
    deliver(order("--server 10.20.0.1 --file 37C_v2.rom --method tftp --mode fixed"), 20000);
    ASSERT_EQ(g_reboots.load(), 1);
    EXPECT_EQ(read("/etc/hosts"), "tftp upgrade");
    EXPECT_FALSE(exists("/home/GS37C_v2.rom____,rom"));
    for (int i = 0; i < 400 && text(srv + "/log").find("END") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string log = text(srv + "/log");
    EXPECT_EQ(count(log, " RRQ 37C_v2.rom\n"), 1u) << log;
    // The corrupted block 2 is never acknowledged; its good copy once.
    EXPECT_EQ(count(log, " ACK 2\n"), 1u) << log;
    EXPECT_EQ(count(log, " UPGRADE-OK\n"), 5u) << log;
    EXPECT_NE(web_console().find("Tftp - bad CRC data received #2 \r\n"), std::string::npos);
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
    std::string con;
    for (int i = 0; i < 500 && con.find("TFTP upgrade failed after 10 attempts") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        con += web_console();
    }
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
    std::string con = web_console();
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
        const char* line;
        int lines;
    } cases[] = {
        {"refused login",
         "/usr/bin/python3 " + std::string(KEMA_TOOLS_DIR) + "/upgrade/ftpserver.py " + srv + " " + srv +
             "/log " + srv + "/ready --refuse-login",
         "FTP Control Return Value Mismatch 2[230:530] \r\n", 3},
        {"silent server", "python3 " + srv + "/silent.py", "FTP timeout 1 \r\n", 3},
    };
    std::ofstream(srv + "/silent.py") << "import socket\ns = socket.socket()\n"
                                         "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                         "s.bind(('10.20.0.1', 21))\ns.listen(5)\nopen('"
                                      << srv
                                      << "/ready', 'w').close()\n"
                                         "held = []\nwhile True:\n    held.append(s.accept())\n";
    g_dwFtpTimeoutMs = 1000;
    ConfigSetParam("TAVPIPADDRESS", "10.20.0.1");
    for (const auto& c : cases) {
        g_reboots = 0;
        g_oDownloading = 0;
        web_console();
        start(c.server, srv + "/ready");
        deliver(order("--method ftp --mode pasv"), 20000);
        ASSERT_EQ(g_reboots.load(), 1) << c.what;
        std::string con = web_console();
        EXPECT_EQ(count(con, c.line), (size_t)c.lines) << c.what << con;
        EXPECT_EQ(count(con, "My IP Addr 10.20.0.2 \r\n"), 3u) << c.what;
        kill(pids.back(), SIGTERM);
        pids.pop_back();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::string log = text(srv + "/log");
    EXPECT_EQ(count(log, "CMD QUIT FALSE\n"), 3u) << log;
}

} // namespace
