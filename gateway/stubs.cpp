// Stand-ins for later work (see stubs.h).
#include "gateway/voiceconn.h"
#include "gateway/stubs.h"

#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "gateway/regist.h"
#include "platform/device.h"
#include "platform/devmodel.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_netparams.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>

uint8_t g_oFaxEcmEnable;
uint8_t g_aucSltType[4];
std::atomic<uint8_t> g_oDownloading{0};

namespace {

std::vector<std::string> g_steps;            // main thread, start-up only
StubRecord g_record;
std::atomic<int> g_tftpStarts;

} // namespace

const std::vector<std::string>& Stub_StartupSteps()
{
    return g_steps;
}

void Stub_ResetCalls()
{
    g_record = StubRecord{};
}

StubRecord& Stub_Record()
{
    return g_record;
}

__attribute__((weak)) int PsuMon_SendCtrl(const uint8_t* msg, int length)
{
    g_record.psuCtrl.emplace_back(msg, msg + length);
    return length;
}

__attribute__((weak)) int FtpClientCreate()
{
    ++g_record.ftpStarts;
    return 0;
}

__attribute__((weak)) void* TftpUpgradeTask(void*)
{
    ++g_tftpStarts;
    return nullptr;
}

int Stub_TftpStarts()
{
    return g_tftpStarts;
}
