// The board state the gateway tests start from, without gtest, so that the
// CSLNK handlers fuzz target starts from the same state.
#pragma once

#include "gateway/board.h"
#include "gateway/callctl.h"
#include "gateway/confroom.h"
#include "gateway/cslnk.h"
#include "gateway/dspchan.h"
#include "gateway/line.h"
#include "gateway/netcfg.h"
#include "gateway/nmsline.h"
#include "gateway/nmsstat.h"
#include "gateway/regist.h"
#include "gateway/startup.h"
#include "gateway/systone.h"
#include "gateway/voiceconn.h"
#include "sys/config.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>

// No statistics slot is taken, no counts kept.
inline void gw_clear_nms_stats()
{
    for (int k = 0; k < kNmsSlots; ++k) {
        NmsStatData[k].item = 0;
        Nms_ClearSlot(k);
    }
    std::memset(NmsVoiceData, 0, sizeof NmsVoiceData);
    std::memset(NmsVoicePrev, 0, sizeof NmsVoicePrev);
    std::memset(NmsFaxData, 0, sizeof NmsFaxData);
    std::memset(NmsFaxPrev, 0, sizeof NmsFaxPrev);
    NmsPacketData = NmsPacketStat{};
}

// Clears the configuration and the calls, unregistered, with the fixture's
// addresses (own 10.20.0.2, call server 10.20.0.1, router 10.20.0.254).
inline void gw_reset_state()
{
    ConfigClearAll();
    g_oDestroyFailCount = 0;
    std::memset(g_dwCallID, 0, sizeof g_dwCallID);
    g_oRegistered = g_oSysToneReady = 0;
    g_oRegHdrByte = 0;
    g_dwGwNo = 0;
    g_oSendCallIdIe = 0;
    g_oRemoteMode = 0;
    g_oSetDirectSending = 1;
    g_oDhcpMode = 0;
    g_bBoardTrace = 0;
    g_oReadMoreMsgs = 1;
    g_oFirstSysParam = 255;
    g_oLampBlink = 0;
    g_dwLampMask = 0;
    g_aucSoftRestartChan = 0;
    g_oCodecType = 0;
    g_oPacketTimeMs = 20;
    g_oPacketTimeType4Ms = 30;
    g_dwLampBlinkTimer = 0;
    g_oPollSeen = 0;
    g_wTAVPPolling = g_wEventPolling = 0;
    g_dwRegTryCount = 0;
    g_dwTickCount = 1;
    g_acTavpMacText[0] = 0;
    std::memset(g_oT38Switched, 0, sizeof g_oT38Switched);
    std::memset(g_oBlkChannel, 0, sizeof g_oBlkChannel);
    std::memset(g_oVoiceConnected, 0, sizeof g_oVoiceConnected);
    Set_TavpIpText("10.20.0.1");
    g_dwLocalIpAddr = inet_addr("10.20.0.2");
    g_dwRouterIpAddr = inet_addr("10.20.0.254");
    static const uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
    std::memcpy(g_oMacAddress, kMac, 6);
    Gw_ResetPortState();
    gw_clear_nms_stats();
}

// Sets the board globals as start-up does for a board type byte: 11 the
// four-port board, 12 KEMA8, any other a board of class 4.
inline void gw_set_board(uint8_t typeByte)
{
    g_oFourPortBoard = 0;
    g_dwFirstPort = 0;
    g_oCpuType = 0;
    switch (typeByte) {
    case 11: g_oCpuType = 1; g_oBoardClass = 2; g_dwFirstPort = 4; g_oFourPortBoard = 1; break;
    case 12: g_oCpuType = 5; g_oBoardClass = 2; break;
    default: g_oBoardClass = 4; break;
    }
    Init_BoardIdentity();
}
