// The call-server link transport: what the application calls.
//
// ptDEZProtInitialize starts queues, timers, protocol state and the receive
// and transmit threads. The application then opens appmain for reading
// (non-blocking) and prottx for writing, and exchanges two-part messages:
// ptMsgSendTwoPart(prottx, 0, 5, 1, address elements, CSLNK message) sends
// a reliable datagram, ptMsgSendMulticast a multicast one; ptMsgQReceive on
// appmain gives received messages (data1: the sender's elements 2 and 7,
// data2: the payload).
#pragma once

#include <cstdint>

#include "link/pt_fwd.h"
#include "link/pt_grp.h"
#include "link/pt_msgq.h"
#include "link/pt_pkt.h"
#include "link/pt_rx.h"
#include "link/pt_store.h"
#include "link/pt_timer.h"
#include "link/pt_tx.h"

// Bit 0 of flags enables firewall detection. 0 or -1.
int32_t ptDEZProtInitialize(uint32_t flags);
int32_t ptProtTerminate();
void ptProtStateInit();
void ptProtStateTerm();
int32_t ptFwdInitMode(uint32_t flags);
// 1 when firewall detection is off, 2 (idle) when on and never started.
uint32_t ptFwdGetState();
uint8_t ptFwdEnabled();
int ptLastError();
uint8_t ptHexByte(const char* text);
