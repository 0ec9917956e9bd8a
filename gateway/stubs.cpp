// Stand-ins for later work (see stubs.h).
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

int32_t g_uiConId[32];
uint8_t g_oVoiceConnected[32];
uint8_t g_oFaxEcmEnable;
uint8_t g_aucSltType[4];
uint8_t g_oToneRingType[32];
uint8_t g_oPortCodec[32];
uint16_t usAppSwitchMask_g[32];
uint8_t g_oCngFromTavo[32];
std::atomic<uint8_t> g_oDownloading{0};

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
// stands in for a connected call on a port.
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

void SetPacketSideCtrl(uint8_t port, uint8_t dir, uint8_t disable)
{
    g_record.packetSide.push_back(port * 100 + dir * 10 + disable);
}
void Port_DeferredAction() {}

void Gw_ResetPortState()
{
    g_steps.push_back("CSLNK_SetParam");
    for (int i = 0; i < 32; ++i) {
        g_uiConId[i] = -1;
        g_oVoiceConnected[i] = 0;
    }
}

void Dsp_ClearPortTables() {}

void Process_CSLNK_CreateChannel(uint8_t, int, const uint8_t*) { count(64); }
void KEMG_CloseRtpPort(uint8_t, int, const uint8_t*) { count(65); }
void Dev_Connect_Voice(uint8_t, const uint8_t*, int) { count(66); }
void Dev_Disconnect_Voice(uint8_t, const uint8_t*, int) { count(67); }
void Process_CSLNK_ToneRing(uint8_t, int, const uint8_t*) { count(68); }
void Process_CSLNK_Type69(uint8_t, int, const uint8_t*) { count(69); }
void Process_CSLNK_DtmfTone(uint8_t, int, const uint8_t*) { count(71); }
void Process_CSLNK_DtmfDetect(uint8_t, int, const uint8_t*) { count(72); }
void Process_CSLNK_CodecChange(uint8_t, int, const uint8_t*) { count(73); }
void Process_CSLNK_Type74(uint8_t, const uint8_t*, int) { count(74); }
void Process_CSLNK_Type75(uint8_t, const uint8_t*, int) { count(75); }
void Process_CSLNK_FaxAddr(uint8_t, const uint8_t*, int) { count(77); }
void Process_CSLNK_FaxTone(uint8_t, const uint8_t*, int) { count(96); }

CONF_ROOM g_stConfRoom[10];

int IsMemberConfRoom(uint8_t port)
{
    for (const CONF_ROOM& r : g_stConfRoom) {
        if (r.ConfRoomId == 0)
            continue;
        for (int k = 0; k < 2; ++k)
            if (r.PartPort[k] == port)
                return r.ConfRoomId * 2 + k;
    }
    return -1;
}

void Set_Multicast_Paging(uint32_t) {}
void DTMF_PCMConfigureLevel(uint8_t, uint8_t, uint8_t) {}

StubRecord& Stub_Record()
{
    return g_record;
}


void Conf_LeaveRoom(int index, int leg)
{
    g_record.roomsLeft.push_back(index * 10 + leg);
}

void Conf_LeaveRoom2(int index, int leg)
{
    g_record.roomsLeft2.push_back(index * 10 + leg);
}

void Conf_Destroy(int index)
{
    g_record.roomsDestroyed.push_back(index);
    if (index >= 0 && index < 10)
        g_stConfRoom[index] = CONF_ROOM{};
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
