// Hooks and globals of the gateway that the lower layers (system services,
// DSP library, link transport) call or read.
//
// The DSP library runs DTL_CB and MDIO_AutoDetect on its receive thread;
// neither may block. Get_TAVP_Mac runs on whatever thread sends a link
// datagram, under the link's send lock, and must not block either.
#pragma once

#include <atomic>
#include <cstdint>

struct DTL_Msg;             // DSP message record, owned by the DSP transport
struct VOCE_CountryRecord;  // country record, defined by the DSP library's tones

// Every DSP response (before the library's own matching) and every alert
// indication. Runs on the DSP receive thread.
void DTL_CB(uint32_t uDevId, DTL_Msg* pMsg);

// DSP Ethernet link-status event; bLinkUp non-zero means up. Runs on the
// DSP receive thread. The result is ignored by the caller.
int MDIO_AutoDetect(uint8_t bLinkUp);

// Next-hop MAC for a link datagram to *pRemoteAddr (IPv4, host order).
// Returns 1 and writes the call server's MAC when direct sending is on and
// the address is the call server's; else returns 0 and leaves mac alone.
int Get_TAVP_Mac(const uint32_t* pRemoteAddr, uint8_t mac[6]);

// Own IPv4 address, network byte order (as inet_addr gives it).
extern uint32_t g_dwLocalIpAddr;
// Own MAC address.
extern uint8_t g_oMacAddress[6];
// DiffServ code point of RTP packets (the TOS byte is 4 times this).
extern uint8_t g_ucRtpDSCPParam;
// VLAN id of the DSP's Ethernet frames; 0xFFFF for none.
extern uint16_t g_wVlanTag;
// VLAN priority, bits 13..15 of the tag.
extern uint8_t g_oVlanPriority;

// The DSP library's two country records (tones, caller ID). Defined with
// their layout by the library; the gateway rewrites record 0 at run time.
extern VOCE_CountryRecord g_VoceCountryTable[];

// Call-server identity used by Get_TAVP_Mac. Written by the main thread
// (registration, network set-up), read by the link's sending threads.
extern std::atomic<uint8_t> g_oDirectSend;  // non-zero: direct sending in use
extern char g_acTavpIpAddr[20];             // dotted text, "" when unknown
extern uint8_t g_oTavpMac[7];                // six bytes and a zero byte

// Link state last reported by MDIO_AutoDetect (1 up, 0 down); 1 at start.
extern std::atomic<uint32_t> g_dwLinkStatus;
