// Network identity and packet parameters of the DSP: the Ethernet header
// of its frames (device and connection level), the device's own IP
// addresses and IP services, each connection's IP/UDP endpoints, codec,
// packet interval, RTP payload types and SSRC, echo-canceller reset, named
// telephone events, the T.38 calls, and the library's trace thresholds.
//
// Addresses and ports in the blocks are in network byte order and are
// copied byte for byte into the commands; other integers are host order.
#pragma once

#include <cstdint>

#include "VOCE/common/voce/voce_conn.h"
#include "VOCE/common/voce/voce_types.h"

struct DTL_Msg;
struct VENG_Chnl;

constexpr int VOCE_MAX_DEV_IPS = 10;

struct VOCE_DevIpInfo {
  uint8_t ucCount;                      // addresses in the list (mode 1)
  uint32_t uMode;                       // 0 single address, 1 address list
  uint32_t auSrcIpAddr[VOCE_MAX_DEV_IPS];
  uint8_t ucIpServiceFlag;              // bit 0 used
  uint8_t ucIpServiceOption;            // bits 0-1 used
};

struct VOCE_ConnIpParams {
  uint32_t uDestIpAddr;
  uint16_t wDestUdpPort;
  uint32_t uSrcIpAddr;
  uint16_t wSrcUdpPort;
};
static_assert(sizeof(VOCE_ConnIpParams) == 16, "the gateway's IP parameter block");

VOCE_Status VOCE_SetEthMac(uint32_t uId, uint8_t ucLevel, const uint8_t* pastSrcEthMac,
                           const uint8_t* pastDestEthMac, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_SetDeviceIPAddr(uint32_t uDevId, const VOCE_DevIpInfo* pstInfo,
                                 const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_SetConnDestIpUdp(uint32_t uConnId, uint32_t uDestIp, uint16_t wDestPort,
                                  const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_SetSrcUdp(uint32_t uConnId, uint16_t wSrcPort, uint32_t uUnused,
                           const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_SetCodecType(uint32_t uConnId, uint32_t uCodec, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_SetPacketInterval(uint32_t uConnId, uint8_t ucInterval,
                                   const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_SetPayloadType(uint32_t uConnId, uint32_t uCodec, uint8_t ucPayloadType,
                                uint32_t eDir, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_EchoCancellorReset(uint32_t uConnId, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_SendNteEvent(uint32_t uConnId, uint32_t uEvent, uint16_t wOptMask,
                              uint16_t wOpt1, uint32_t uOpt2, uint16_t wOpt3,
                              const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_SetRtpSsrcHeader(uint32_t uConnId, uint32_t uSsrc, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_ConfigureT38Options(uint32_t uConnId, const VOCE_T38Options* pstOpt,
                                     const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_SwitchToT38(uint32_t uConnId, const VOCE_T38Options* pstOpt,
                             const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_SetConnIpParams(uint32_t uConnId, const VOCE_ConnIpParams* pstParams,
                                 const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_SetDebugLevel(uint8_t ucPreset, uint8_t ucValue);

// Request handlers (engine contract).
VOCE_Status VENG_SetEthMac(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_SetDeviceIPAddr(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_SetSrcDestConIpUdp(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_SetConnIPParams(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_SetCodecType(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_SetPacketInterval(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_SetPayloadType(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_EchoCancellorReset(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_SendNte(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_SetRtpSsrcHeader(VENG_Chnl* chnl, DTL_Msg* msg);

// Command builders; each sends one command and returns VENG_SendMsg's status.
VOCE_Status VENG_SendEthMacAddr(VENG_Chnl* chnl, const uint8_t* src, const uint8_t* dst);
VOCE_Status VENG_IpServiceConfig(VENG_Chnl* chnl, uint8_t flag, uint8_t option);
VOCE_Status VENG_SetIpAddr(VENG_Chnl* chnl, const uint32_t* addr);
VOCE_Status VENG_SetIpAddrList(VENG_Chnl* chnl, const uint32_t* addrs, uint8_t count);
VOCE_Status VENG_EnableARP(VENG_Chnl* chnl);
VOCE_Status VENG_EnableICMP(VENG_Chnl* chnl);
VOCE_Status VENG_SetIpHdrChnl(VENG_Chnl* chnl, const VOCE_ConnIpParams* params);
VOCE_Status VENG_PlTypSet(VENG_Chnl* chnl, uint16_t coding, uint8_t pt, bool second);
VOCE_Status VENG_SendNteCmd(VENG_Chnl* chnl, uint32_t event, uint32_t opt2, uint16_t mask,
                            uint16_t opt3, uint16_t opt1);
