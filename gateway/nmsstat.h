// NMS statistics: type-144 requests of the call server's network
// management, held in five slots, with a first report at the start,
// periodic reports and a last one at a stop. Item 1 reports the board's
// "eth0" counters of "/proc/net/dev"; items 2 (voice) and 3 (T.38 fax)
// report the sums of the DSP channels' counters since each port's previous
// sample. The same DSP queries feed the "vstat" and "tstat" displays.
//
// The slots, accumulators and samples belong to the main thread (requests,
// the once-a-second service, the closing sample of a torn-down channel);
// the "nmsst" display reads them from the maintenance thread without a lock
// and may show a slot mid-update. Each query uses a reply buffer of its
// caller's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VOCE/common/voce/voce_types.h"

struct DTL_Msg;

constexpr int kNmsSlots = 5;

struct NmsStatSlot {
    uint32_t MSID;          // element 01's four bytes as received
    uint8_t active;         // 1 while the slot serves a request
    uint8_t item;           // 1 packet, 2 voice, 3 fax
    uint8_t target;         // 1 all ports, 2 listed ports
    uint8_t period;         // report period, units of 10 s
    uint16_t count;         // reports asked for
    uint16_t report;        // reports sent so far
    uint16_t timer;         // seconds to the next report
    uint32_t portMask;      // port slot p is bit 31 - p
};
extern NmsStatSlot NmsStatData[kNmsSlots];

// "eth0" counters of "/proc/net/dev", one record for every packet slot.
struct NmsPacketStat {
    uint64_t rxPackets, rxBytes;
    uint32_t rxErrs, rxDrop, rxFifo, rxFrame, rxCompressed, rxMulticast;
    uint64_t txPackets, txBytes;
    uint32_t txErrs, txDrop, txFifo, txColls, txCarrier, txCompressed;
};
extern NmsPacketStat NmsPacketData;

constexpr int kNmsVoiceFields = 8;
constexpr int kNmsFaxFields = 12;
extern uint32_t NmsVoiceData[kNmsSlots][kNmsVoiceFields];
extern uint32_t NmsFaxData[kNmsSlots][kNmsFaxFields];
extern uint32_t NmsVoicePrev[kNmsSlots][32][kNmsVoiceFields];
extern uint32_t NmsFaxPrev[kNmsSlots][32][kNmsFaxFields];

constexpr int kVoiceReplyBytes = 200;
constexpr int kFaxReplyBytes = 92;

// The path of the counters file (tests point it at a file of their own).
extern const char* g_pcProcNetDev;

// Port slot p's bit in a port mask.
constexpr uint32_t Nms_PortBit(int p)
{
    return 0x80000000u >> p;
}

void Process_NMS_StatReq(uint8_t port, const uint8_t* body, int length);
void startPacketStatGathering(int length, const uint8_t* body);
void startVoiceStatGathering(int length, const uint8_t* body);
void startFaxStatGathering(int length, const uint8_t* body);
void stopStatGathering(int length, const uint8_t* body);
int Nms_AllocSlot(uint8_t item, uint32_t msid);
void Nms_ClearSlot(int slot);
int Nms_CheckMandatoryIE(int length, const uint8_t* body);
void Nms_SamplePacketStat();
void Read_ProcNetDev();
void accmulateVoicestat(int port, int slot);
void accmulateFaxstat(int port, int slot);
void Report_PacketStat(int slot);
void Report_VoiceStat(int slot);
void Report_FaxStat(int slot);
int Get_VoiceStat(int port, uint8_t* reply, uint32_t size);
int Get_FaxStat(int port, uint8_t* reply, uint32_t size);
void Put_BE_Field(void* dst, const void* src, int size);

// Once a second (housekeeping): each active slot's timer and reports.
void Nms_ServiceSlots();
// The closing sample of a port, taken before its DSP connection goes.
void Nms_ClosingSample(uint8_t port);

void Show_VoiceStat(uint8_t port, uint8_t mode);
void Show_FaxStat(uint8_t port, uint8_t mode);
void Show_NmsStat();

// The synchronous query every statistics request goes through
// (VOCE_PassThru with a reply buffer); tests put a stand-in here.
using NmsQueryFn = VOCE_Status (*)(uint32_t id, uint8_t level, DTL_Msg* msg, void* reply,
                                   uint32_t* replyLen);
extern NmsQueryFn g_pfnNmsQuery;
// The monitor mode's pause between queries (ms; tests shorten it).
extern uint32_t g_dwNmsMonitorMs;
