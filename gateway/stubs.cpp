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

uint8_t g_oCallerIdReceiveBit[32];
uint8_t g_oBlkChannel[32];
uint8_t g_oFaxEcmEnable;
uint8_t g_aucSltType[4];
CID_INFO pxCidInfo;
uint8_t g_oCallerIdSendBit[32];
uint16_t g_wCidBaseTime[32];
uint16_t g_oFskSendReadyTime[32];
uint8_t g_oCidFixTiming[32];
uint8_t g_oCidRingPattern[32];
std::atomic<uint8_t> g_oDownloading{0};
NmsStatSlot NmsStatData[5];

namespace {

std::atomic<uint32_t> g_calls[256];
std::vector<std::string> g_steps;            // main thread, start-up only
StubRecord g_record;
std::atomic<int> g_tftpStarts;

void count(uint8_t type)
{
    ++g_calls[type];
}

// Test hook: "stub_call <slot> <0|1>" on the device model's control socket
// stands in for a connected call on a port; "stub_block <slot> <0|1>" for
// a port blocked by the NMS.
std::string set_port_flag(uint8_t* table, const std::vector<std::string>& a)
{
    if (a.size() != 2)
        return "err usage: <slot> <0|1>";
    int slot = std::atoi(a[0].c_str());
    if (slot < 0 || slot >= 32)
        return "err slot";
    table[slot] = static_cast<uint8_t>(std::atoi(a[1].c_str()) != 0);
    return "ok";
}

const bool g_hooksAdded = [] {
    devmodel_add_command("stub_call", [](const std::vector<std::string>& a) {
        return set_port_flag(g_oVoiceConnected, a);
    });
    devmodel_add_command("stub_block", [](const std::vector<std::string>& a) {
        return set_port_flag(g_oBlkChannel, a);
    });
    return true;
}();

} // namespace

const std::vector<std::string>& Stub_StartupSteps()
{
    return g_steps;
}

uint32_t Stub_HandlerCalls(uint8_t type)
{
    return g_calls[type];
}

void Stub_ResetCalls()
{
    for (auto& c : g_calls)
        c = 0;
    g_record = StubRecord{};
}

int Cid_Default(uint8_t)
{
    return 0;
}
int Cid_UkPolarity(uint8_t)
{
    return 0;
}
int Cid_Dtmf(uint8_t)
{
    return 0;
}

void Flush_NMS_Alerts() {}
void Nms_SamplePacketStat() {}
void Report_PacketStat(int) {}
void accmulateVoicestat(int, int) {}
void Report_VoiceStat(int) {}
void accmulateFaxstat(int, int) {}
void Report_FaxStat(int) {}
void Nms_ClearSlot(int slot)
{
    if (slot >= 0 && slot < 5)
        NmsStatData[slot] = NmsStatSlot{};
}

void Process_NMS_StatReq(uint8_t, const uint8_t*, int) { count(144); }
void Cmd_Line_Control(uint8_t, const uint8_t*, int) { count(145); }
void Process_CSLNK_CallerInfo(uint8_t, int, const uint8_t*) { count(161); }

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

namespace {
std::mutex g_alertLock;
std::vector<StubAlert> g_alerts;
void alert(bool queued, uint8_t kind, uint8_t channel, uint16_t code)
{
    std::lock_guard<std::mutex> g(g_alertLock);
    g_alerts.push_back({queued, kind, channel, code});
}
} // namespace

void Send_NMS_Alert(uint8_t kind, uint8_t channel, uint16_t code)
{
    alert(false, kind, channel, code);
}

int Queue_NMS_Alert(uint8_t kind, uint8_t channel, uint16_t code)
{
    alert(true, kind, channel, code);
    return 1;
}

std::vector<StubAlert> Stub_Alerts()
{
    std::lock_guard<std::mutex> g(g_alertLock);
    return g_alerts;
}

void Stub_ClearAlerts()
{
    std::lock_guard<std::mutex> g(g_alertLock);
    g_alerts.clear();
}
