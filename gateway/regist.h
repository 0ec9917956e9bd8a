// Main tick, registration with the call server and poll supervision.
//
// Gw_MainTick is the unit of work of the main thread (100 per second): it
// reads and dispatches the call server's messages, runs the line task or
// the registration retry, the housekeeping, the watchdog kick and the poll
// supervision. Registration announces the board (type 31), learns its port
// call IDs, nation code and, in the local direct fixed mode, its addresses.
//
// All state here belongs to the main thread, except g_dwLinkStatus and the
// link-up work that MDIO_AutoDetect hands over from the DSP receive thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "link/pt_msgq.h"

// Tick and message reading.
extern std::atomic<uint32_t> g_dwTickCount;     // read by the watchdog feeder
extern std::atomic<uint32_t> g_dwLinkStatus;    // last Ethernet link state, 1 at start
extern uint8_t g_acCslnkRxBuf[PT_MSG_MAX];

// Registration state.
extern uint8_t g_oRegistered;
extern uint8_t g_oSysToneReady;
extern int32_t g_iRegRetryTimer;
extern uint32_t g_dwRegTryCount;
extern uint8_t g_oRegUnicast;
extern uint8_t g_oResetCause;
extern uint32_t g_dwGwNo;                       // two bytes, in received order
extern uint8_t g_oRegHdrByte;
extern std::atomic<uint32_t> g_oSendCallIdIe;
extern uint8_t g_acLastTavpMac[7];
extern uint32_t g_aucSoftRestartChan;           // bit per slot kept; element 77 goes with the request

// Learned from the acknowledgement.
constexpr int kMaxCallIds = 32;
extern uint8_t g_dwCallID[kMaxCallIds][4];      // by the call server's port number
extern uint8_t g_wNationCode[2];                // element 12 as received
extern uint8_t g_oT38Enable;
extern uint32_t g_abPrivNetMask, g_abPrivNetAddr, g_dwTavpNetMask;
extern uint32_t g_dwSubIpAddr, g_dwSubIpNetmask;
extern char g_acResetCount[5];
extern uint16_t g_awDspRtpPort[32][2];          // DSP RTP ports per slot, big-endian

// Drops of acknowledgements that did not come from the call server.
extern std::atomic<uint32_t> g_dwForeignAckCount;

// Poll supervision.
extern uint8_t g_oPollSeen;
extern uint16_t g_wTAVPPolling;
extern uint16_t g_wEventPolling;
extern uint32_t g_dwWdtResumeTimer;

constexpr int kPollLossTicks = 14000;           // ONEMINUTE*2 + _20SEC
constexpr int kEventPollTicks = 2000;
constexpr uint32_t kMaxReRegistrations = 10;

int Gw_MainTick();
void Registration_Retry();
void Send_CSLNK_Registration(uint8_t unicast, uint8_t resetCause);
void Join_Multicast_Group(uint32_t group);
void Process_CSLNK_RegisterAck(uint8_t port, uint8_t headerByte4, const uint8_t* body,
                               int length);
void Parse_CallID_Set(const uint8_t* body, int length);
void Status_CSLNK_Msg();
int Is_EuNationCode(uint16_t code);


// Link-up work handed from MDIO_AutoDetect to the main tick.
void Gw_RunLinkUpWork();

void Process_CSLNK_Polling(uint8_t port, const uint8_t* body, int length);
void Send_CSLNK_PollAnswer(uint8_t port);
void Send_CSLNK_EventPoll();
void Check_TAVP_Polling();
void Gw_Housekeeping();

// Nation code as a number (big-endian value of the two bytes).
uint16_t Gw_NationCode();
