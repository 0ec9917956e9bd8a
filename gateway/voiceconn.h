// Voice connection set-up and tear-down: the call server's connect-voice
// (type 66) and disconnect-voice (type 67) messages.
//
// One connect sets up one direction (1 receive, 2 transmit) of one leg
// (1 or 2) of a port: an ordinary call to a peer (DSP channel, kernel
// relay, optionally ESP or SRTP), a local call between two ports of this
// board (DSP loopback), a conference member or a multicast paging member.
// Nothing is sent back to the call server; failures are traced.
//
// DESIGN: a direction that asks for ESP or SRTP gets its relay only after
// the protection is installed, so no media of that direction ever leaves
// in clear; a key that cannot be used refuses the direction instead.
//
// All state belongs to the main thread; the maintenance console and the
// fax set-up thread only read it.
#pragma once

#include <cstdint>

#include "gateway/relay.h"

// Per-port connection state (by port slot).
extern uint32_t g_dwFaxIPAddr[32];          // IP_ADDR of the last connect, wire order
extern uint8_t g_oConnectedConfRxTx[32][2]; // per leg: 1 receive, 2 transmit (conference)
extern uint8_t g_oVoiceConnected[32];       // 1: the port has a voice path
extern uint8_t g_oPortCodec[32];            // payload type in use, 255 none
extern uint8_t g_oTdmLaw;                   // TDM companding: 0 A-law, 1 mu-law

// Elements of the connect-voice message.
enum : uint8_t {
    VC_IE_GAIN = 0x19,
    VC_IE_RTP_PORT_IDX = 0x1a,
    VC_IE_DETECT_DTMF = 0x0a,
    VC_IE_SSRC = 0x52,
    VC_IE_SPI = 0x53,
    VC_IE_ENCRYPTION_MODE = 0x54,
    VC_IE_PIRA_ROOM_NUM = 0x6e,
};

void Dev_Connect_Voice(uint8_t port, const uint8_t* body, int length);
void Dev_Disconnect_Voice(uint8_t port, const uint8_t* body, int length);

// Channel command 0x80E8 (restart of the DSP's RTP sequence) on a connection.
void Set_PassThru_ROC_Seq_Set(uint8_t port, uint32_t conId);

// 1 when address, port or SSRC of that direction differ from the saved
// session of the port and leg; 0 when equal or for a direction not 1/2.
int Cmp_SavedSrtp(int leg, int dir, const SRTP_LEG_PARAMS* p);
int Cmp_SavedConfSrtp(int leg, int dir, const SRTP_LEG_PARAMS* p);

// The call ID of a port slot as one number (first byte most significant).
uint32_t Call_PortCallId(uint8_t port);

// Packet time in ms of a codec without a PACKETIZATION element.
uint8_t Call_DefaultPacketTime(uint8_t codec);

// Deciphers SHARED_KEY material into out (at most `cap` bytes) with the
// key-encryption key: 1 DES, 2 triple DES, 3 and 4 AES-128/-192. Returns
// the length, or -1 when the mode or the length does not fit (nothing
// written). Never traces key bytes.
int Call_DecipherKey(const uint8_t* in, int len, int mode, uint8_t* out, int cap);
