// Call control: the call server's per-port messages other than connect and
// disconnect voice (channel, close, tones and ringing, DTMF, codec, fax),
// the per-tick work held back while a DTMF digit is detected, DTMF tone
// levels and the multicast paging groups.
//
// Main thread only, except the digit flags that the DSP event handler
// sets on the DSP receive thread (single bytes, read and cleared here).
#pragma once

#include <cstdint>

// Per-port call state (by port slot).
extern uint8_t g_oActiveTone[32];           // tone playing on the channel, 0 none
extern uint8_t g_oToneRingType[32];         // tone or ring type switched on, 0 off
extern uint16_t usAppSwitchMask_g[32];      // fax switch events armed (bits 0x15)
extern uint8_t g_oCngFromTavo[32];          // the call server reported the calling tone

// Paging groups: 3 entries per port slot, group IPv4 in wire order, 0 free.
constexpr int kPagingGroups = 96;
extern uint32_t g_adwPagingGroup[kPagingGroups];

void Process_CSLNK_CreateChannel(uint8_t port, int length, const uint8_t* typeByte);
void KEMG_CloseRtpPort(uint8_t port, int length, const uint8_t* typeByte);
void Process_CSLNK_ToneRing(uint8_t port, int length, const uint8_t* typeByte);
void Process_CSLNK_Type69(uint8_t port, int length, const uint8_t* typeByte);
void Process_CSLNK_DtmfTone(uint8_t port, int length, const uint8_t* typeByte);
void Process_CSLNK_DtmfDetect(uint8_t port, int length, const uint8_t* typeByte);
void Process_CSLNK_CodecChange(uint8_t port, int length, const uint8_t* typeByte);
void Process_CSLNK_Type74(uint8_t port, const uint8_t* body, int length);
void Process_CSLNK_Type75(uint8_t port, const uint8_t* body, int length);
void Process_CSLNK_FaxAddr(uint8_t port, const uint8_t* body, int length);
void Process_CSLNK_FaxTone(uint8_t port, const uint8_t* body, int length);

// Once per main tick, every port slot.
void Port_DeferredAction();
void SetPacketSideCtrl(uint8_t port, uint8_t dir, uint8_t disable);
void DTMF_PCMConfigureLevel(uint8_t port, uint8_t tone, uint8_t mode);

void Set_Multicast_Paging(uint32_t group);      // group IPv4, wire order
int Find_Multicast_Paging(uint32_t group);      // entry, -1 none
int Alloc_Multicast_Paging();                   // first free entry, 0 when none is free

// Start-up: every port's call state idle, rooms free, identifiers set.
void Gw_ResetPortState();
