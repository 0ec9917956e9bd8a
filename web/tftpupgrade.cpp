// The TFTP upgrade task ordered by the call server, and the reboot that
// ends every upgrade.
#include "web/download.h"

#include "gateway/board.h"
#include "platform/reboot.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "sys/threadreg.h"
#include "web/ftpclient.h"
#include "web/tftp.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

constexpr int TFTP_ATTEMPTS = 10;
constexpr uint32_t TFTP_RETRY_SECONDS = 30;
constexpr int TFTP_ROOM = 2048;

std::string key(const char* name)
{
    char buf[128] = "";
    if (ConfigGetParam(name, buf, sizeof buf) != CONFIG_OK)
        return {};
    return buf;
}

} // namespace

void UpgradeClearKeys()
{
    ConfigSetParam("UPGRADE", "NO");
    ConfigSetParam("UPGR_METHOD", "");
    ConfigSetParam("UPGR_MODE", "");
    ConfigSetParam("UPGR_SERV", "");
    ConfigSetParam("UPGR_FILENAME", "");
    ConfigCommit();
}

void UpgradeReboot(const char* line)
{
    Watchdog_Enable();
    g_oWatchdogEnable = 0;
    for (int i = 0; i < 14; ++i)
        Sleep_ms(100);
    for (;;) {
        CONS_Printf("%s", line);
        plat_reboot("upgrade");
    }
}

int _DownloadImageToFlashWithCRC(uint32_t server, const char* file)
{
    if (server == 0 || server == 0xFFFFFFFFu || !file || !file[0] || std::strlen(file) >= TFTP_NAME_MAX)
        return 0;
    // The local name keeps the server's name as one file name.
    char local[TFTP_NAME_MAX + 16];
    std::snprintf(local, sizeof local, "GS%s____,rom", file);
    for (char* p = local; *p; ++p)
        if (*p == '/')
            *p = '_';
    char path[TFTP_NAME_MAX + 32];
    std::snprintf(path, sizeof path, "%s/%s", "/home", local);
    if (!_DownloadStart("TFTP", local, path))
        return 0;
    TftpHandle* h = TftpOpen(server, file);
    if (!h) {
        CONS_Printf("Error opening TFTP connection\r\n");
        g_bDownloadNotImage = 1;
        _DownloadTerminate();
        return 0;
    }
    int result = 0;
    uint32_t start;
    GetTick10ms(&start);
    while (g_oDownloading) {
        // A transfer has a time limit, whatever pace the server keeps.
        if (TimeExpired(start, DOWNLOAD_TIME_LIMIT)) {
            CONS_Printf("Tftp transfer time limit\r\n");
            TftpAbort(h, 0);
            g_bDownloadNotImage = 1;
            _DownloadTerminate();
            break;
        }
        int n = TftpReadWithCRC(h, g_pDownloadWritePos, TFTP_ROOM);
        if (n == 0) {
            // Only a transfer that reached its last block is unpacked.
            if (TftpStatus(h) >> 16 != TFTPSTATE_DONE) {
                g_bDownloadNotImage = 1;
                _DownloadTerminate();
                result = 0;
            } else {
                result = _DownloadTerminateKeep();
            }
            break;
        }
        if (_DownloadWrite((uint32_t)n, n < TFTP_ROOM ? 1 : 0) == 0) {
            TftpAbort(h, 0);
            g_bDownloadNotImage = 1;
            _DownloadTerminate();
            result = 0;
            break;
        }
    }
    if (result == 1)
        TftpUpgradeOK(h);
    TftpClose(h);
    return result;
}

void* TftpUpgradeTask(void*)
{
    thread_register("TftpUpgradeTask");
    std::string mode = key("UPGR_MODE"), serv = key("UPGR_SERV");
    std::string server, file = g_acImageCode;
    if (mode == "FIXED" && !serv.empty()) {
        server = serv;
        std::string name = key("UPGR_FILENAME");
        if (!name.empty())
            file = name;
    } else {
        if (mode != "FIXED")
            CONS_Printf(">>> Start : _RomdDownFromTavp \r\n");
        server = key("TAVPIPADDRESS");
    }
    if (server.empty())
        server = "10.10.10.1";
    uint32_t addr = inet_addr(server.c_str());
    CONS_Printf("from [TAVP Address is %s] start!! \r\n", server.c_str());
    for (int attempt = 0; attempt < TFTP_ATTEMPTS; ++attempt) {
        std::printf("TFTP: call _DownloadImageToFlashWithCRC... \n");
        int r = _DownloadImageToFlashWithCRC(addr, file.c_str());
        std::printf("TFTP: _DownloadImageToFlashWithCRC=%d \n", r);
        std::fflush(stdout);
        if (r == -2) {
            std::printf("TFTP: Invalid revision error! \n");
            std::fflush(stdout);
            thread_unregister(0);
            UpgradeTaskEnd();
            return nullptr;
        }
        if (r == 1) {
            UpgradeClearKeys();
            CONS_Printf(" Download complete!! %s \r\n", server.c_str());
            SleepSeconds(1);
            UpgradeReboot("RB_AUTOBOOT\r\r\n");
        }
        if (attempt + 1 < TFTP_ATTEMPTS)
            SleepSeconds(TFTP_RETRY_SECONDS);
    }
    // A download that failed its checks left no file: nothing to retry.
    CONS_Printf("TFTP upgrade failed after %d attempts\r\n", TFTP_ATTEMPTS);
    thread_unregister(0);
    UpgradeTaskEnd();
    return nullptr;
}
