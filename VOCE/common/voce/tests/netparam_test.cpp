// Network and media parameters against dspsim: the device bring-up chain,
// header commands, connection endpoints, codec, interval, payload types,
// NTE, SSRC and T.38 options, and what survives a voice pause.
#include "VOCE/common/voce/tests/netparam_fixture.h"

namespace vt {
namespace {

using NetParam = Params;
using V = std::vector<long>;

TEST_F(NetParam, DeviceBringUpSendsTheChainInOrder) {
  VOCE_DevIpInfo info{};
  info.auSrcIpAddr[0] = ip("10.0.0.5");
  info.ucIpServiceFlag = 1;
  info.ucIpServiceOption = 2;
  // No device-level Ethernet header yet: refused by the handler, nothing sent.
  EXPECT_EQ(VOCE_SetDeviceIPAddr(0, &info, nullptr), VOCE_ERR_NOT_CONFIGURED);
  DMGR_Device* dev = DMGR_GetDevice(0);
  EXPECT_EQ(dev->uIpServiceMode, 0u);
  EXPECT_EQ(dev->uIpAddrState, 0u);
  EXPECT_TRUE(sent().empty());

  ASSERT_EQ(VOCE_SetEthMac(0, VOCE_LEVEL_DEVICE, kDevMac, kHostMac, nullptr), 0);
  ASSERT_EQ(VOCE_SetDeviceIPAddr(0, &info, nullptr), 0);
  VOCE_TdmParams tdm{};
  tdm.wBusMode = 1;
  tdm.ucBusCount = 1;
  tdm.astBus[0].aucFlag[0] = 1;
  tdm.astBus[0].aucFlag[6] = 1;
  tdm.astBus[0].wFirst = 32;
  tdm.astBus[0].ucFlag10 = 1;
  ASSERT_EQ(VOCE_SetTDMParams(0, &tdm, nullptr), 0);

  auto s = sent();
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ((V{s[0].cls, s[0].fcode, s[0].length}), (V{6, 0x0100, 24}));
  EXPECT_EQ(s[0].w(1), 1);
  EXPECT_EQ(s[0].bytes(10, 16), std::vector<uint8_t>(kHostMac, kHostMac + 6));
  EXPECT_EQ(s[0].bytes(16, 22), std::vector<uint8_t>(kDevMac, kDevMac + 6));
  EXPECT_EQ(s[0].bytes(22, 24), (std::vector<uint8_t>{0x08, 0x00}));
  EXPECT_EQ((V{s[1].fcode, s[1].w(1)}), (V{0x0302, 0x0201}));
  EXPECT_EQ((V{s[2].fcode, s[2].length}), (V{0x0303, 12}));
  EXPECT_EQ(s[2].bytes(8, 12), (std::vector<uint8_t>{10, 0, 0, 5}));
  EXPECT_EQ((V{s[3].fcode, s[3].w(1)}), (V{0x0417, 1}));
  EXPECT_EQ((V{s[4].fcode, s[4].w(1)}), (V{0x0405, 1}));
  EXPECT_EQ((V{s[5].fcode, s[5].length, s[5].w(1), s[5].w(2), s[5].w(3), s[5].w(4)}),
            (V{0x0407, 16, 0x8220, 0x0400, 0, 0}));
  EXPECT_EQ(dev->uEthHdrSet, 1u);
  EXPECT_EQ(dev->uIpServiceMode, 1u);
  EXPECT_EQ(dev->uIpAddrState, 2u);
  EXPECT_EQ(std::memcmp(dev->aucIpAddr, &info.auSrcIpAddr[0], 4), 0);

  // Another single address sends only the address; list mode is refused.
  clear_log();
  info.auSrcIpAddr[0] = ip("10.0.0.6");
  ASSERT_EQ(VOCE_SetDeviceIPAddr(0, &info, nullptr), 0);
  EXPECT_EQ(fcodes(), V{0x0303});
  info.uMode = 1;
  info.ucCount = 1;
  EXPECT_EQ(VOCE_SetDeviceIPAddr(0, &info, nullptr), VOCE_ERR_BAD_PARAM);
}

TEST_F(NetParam, AddressListCommandCarriesTheCountedAddresses) {
  ASSERT_EQ(VOCE_SetEthMac(0, VOCE_LEVEL_DEVICE, kDevMac, kHostMac, nullptr), 0);
  VOCE_DevIpInfo info{};
  info.uMode = 1;
  info.ucCount = 3;
  info.auSrcIpAddr[0] = ip("10.0.0.1");
  info.auSrcIpAddr[1] = ip("10.0.0.2");
  info.auSrcIpAddr[2] = ip("10.0.0.3");
  info.auSrcIpAddr[3] = ip("10.0.0.4");  // not counted
  clear_log();
  ASSERT_EQ(VOCE_SetDeviceIPAddr(0, &info, nullptr), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ((V{s[1].fcode, s[1].length}), (V{0x010F, 20}));
  EXPECT_EQ(s[1].bytes(8, 20), (std::vector<uint8_t>{10, 0, 0, 1, 10, 0, 0, 2, 10, 0, 0, 3}));
  EXPECT_EQ(DMGR_GetDevice(0)->uIpAddrState, 1u);
}

TEST_F(NetParam, BootedDeviceAlsoGetsArpAndIcmp) {
  ASSERT_EQ(VOCE_SetEthMac(0, VOCE_LEVEL_DEVICE, kDevMac, kHostMac, nullptr), 0);
  DMGR_Device* dev = DMGR_GetDevice(0);
  dev->uBootWord = 1;
  VOCE_DevIpInfo info{};
  info.auSrcIpAddr[0] = ip("10.0.0.5");
  clear_log();
  const VOCE_Status st = VOCE_SetDeviceIPAddr(0, &info, nullptr);
  dev->uBootWord = 0;
  ASSERT_EQ(st, 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ((V{s[0].fcode, s[0].w(1), s[1].fcode, s[2].fcode, s[2].w(1), s[3].fcode, s[3].w(1)}),
            (V{0x0302, 0, 0x0303, 0x0105, 1, 0x0304, 0xFF01}));
}

TEST_F(NetParam, ApiRefusalsQueueNothing) {
  ASSERT_EQ(create(7), 0);
  VOCE_DevIpInfo list{};
  list.uMode = 1;
  list.ucCount = 3;
  list.auSrcIpAddr[0] = list.auSrcIpAddr[1] = ip("10.0.0.1");
  VOCE_DevIpInfo none = list;
  none.ucCount = 0;
  VOCE_DevIpInfo over = list;
  over.ucCount = 11;
  VOCE_DevIpInfo badmode{};
  badmode.uMode = 2;
  badmode.auSrcIpAddr[0] = ip("10.0.0.1");
  const uint8_t mac[6] = {};
  struct Case {
    const char* what;
    VOCE_Status got, want;
  };
  clear_log();
  const Case cases[] = {
      {"null address block", VOCE_SetDeviceIPAddr(0, nullptr, nullptr), VOCE_ERR_NULL_POINTER},
      {"unknown device", VOCE_SetDeviceIPAddr(4, &list, nullptr), VOCE_ERR_BAD_DEVICE_ID},
      {"third address zero", VOCE_SetDeviceIPAddr(0, &list, nullptr), VOCE_ERR_BAD_PARAM},
      {"empty list", VOCE_SetDeviceIPAddr(0, &none, nullptr), VOCE_ERR_BAD_PARAM},
      {"list over ten", VOCE_SetDeviceIPAddr(0, &over, nullptr), VOCE_ERR_BAD_PARAM},
      {"unknown mode", VOCE_SetDeviceIPAddr(0, &badmode, nullptr), VOCE_ERR_BAD_PARAM},
      {"null MAC", VOCE_SetEthMac(7, 0, nullptr, mac, nullptr), VOCE_ERR_NULL_POINTER},
      {"level 3", VOCE_SetEthMac(7, 3, mac, mac, nullptr), VOCE_ERR_BAD_PARAM},
      {"unknown connection", VOCE_SetEthMac(8, 0, mac, mac, nullptr), VOCE_ERR_BAD_CONN_ID},
      {"codec 32", VOCE_SetCodecType(7, 32, nullptr), VOCE_ERR_BAD_PARAM},
      {"unsupported codec", VOCE_SetCodecType(7, 3, nullptr), VOCE_ERR_BAD_PARAM},
      {"interval 25", VOCE_SetPacketInterval(7, 25, nullptr), VOCE_ERR_BAD_PARAM},
      {"interval outside the codec's range", VOCE_SetPacketInterval(7, 40, nullptr),
       VOCE_ERR_BAD_PARAM},
      {"direction 3", VOCE_SetPayloadType(7, 0, 0, 3, nullptr), VOCE_ERR_BAD_PARAM},
      {"null IP parameters", VOCE_SetConnIpParams(7, nullptr, nullptr), VOCE_ERR_BAD_PARAM},
      {"null T.38 options", VOCE_ConfigureT38Options(7, nullptr, nullptr), VOCE_ERR_NULL_POINTER},
      {"T.38 on unknown connection", VOCE_SwitchToT38(8, nullptr, nullptr), VOCE_ERR_BAD_CONN_ID},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_TRUE(sent().empty());

  VOCE_Close();
  EXPECT_EQ(VOCE_SetDebugLevel(0, 1), VOCE_ERR_NOT_INIT);
  EXPECT_EQ(VOCE_SetCodecType(7, 0, nullptr), VOCE_ERR_NOT_INIT);
  ASSERT_EQ(VOCE_Init(), 0);
  EXPECT_EQ(VOCE_SetDebugLevel(0, 6), 0);
}

TEST_F(NetParam, EthernetHeaderCarriesTheVlanTagWhenOneIsSet) {
  struct Case {
    uint16_t vlan;
    uint8_t prio;
    long length;
    std::vector<uint8_t> tail;  // bytes 22 on
  };
  const Case cases[] = {
      {0xFFFF, 0, 24, {0x08, 0x00}},
      {5, 6, 28, {0x81, 0x00, 0xC0, 0x05, 0x08, 0x00}},
      {0x0FFF, 7, 28, {0x81, 0x00, 0xEF, 0xFF, 0x08, 0x00}},
  };
  for (const Case& c : cases) {
    g_wVlanTag = c.vlan;
    g_oVlanPriority = c.prio;
    clear_log();
    ASSERT_EQ(VOCE_SetEthMac(0, VOCE_LEVEL_DEVICE, kDevMac, kHostMac, nullptr), 0);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].length, c.length) << c.vlan;
    EXPECT_EQ(s[0].bytes(22, s[0].length), c.tail) << c.vlan;
  }
}

TEST_F(NetParam, ConnectionEthernetHeaderPausesRunningVoice) {
  bring_up();
  live_conn(10);
  VENG_Chnl* ch = chan(10);
  clear_log();
  ASSERT_EQ(VOCE_SetEthMac(10, VOCE_LEVEL_CONN, kDevMac, kHostMac, nullptr), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ((V{s[0].fcode, s[0].w(1)}), (V{0x8000, 0}));
  EXPECT_EQ((V{s[1].cls, s[1].fcode, s[1].length, s[1].channel}),
            (V{2, 0x9010, 24, ch->wDspChnlId}));
  EXPECT_EQ((V{s[2].fcode, s[2].w(1)}), (V{0x8000, 1}));
  EXPECT_EQ(vp(10)->stVoiceOp.uVoiceOperation, 1u);

  // A refused header still gets voice back on.
  clear_log();
  sim.ctl("fault status 7 fcode=0x9010");
  EXPECT_EQ(VOCE_SetEthMac(10, VOCE_LEVEL_CONN, kDevMac, kHostMac, nullptr), -7);
  EXPECT_EQ(fcodes(), (V{0x8000, 0x9010, 0x8000}));
  EXPECT_EQ(vp(10)->stVoiceOp.uVoiceOperation, 1u);
}

TEST_F(NetParam, UdpEndpointsInEitherOrderThenTheHeader) {
  ASSERT_EQ(create(11), 0);
  // No IP service yet.
  EXPECT_EQ(VOCE_SetSrcUdp(11, htons(5000), 0, nullptr), VOCE_ERR_NOT_CONFIGURED);
  bring_up("192.168.7.2");
  g_ucRtpDSCPParam = 46;
  clear_log();
  EXPECT_EQ(VOCE_SetConnDestIpUdp(11, ip("192.168.7.9"), htons(4002), nullptr), VOCE_ERR_NO_SRC_UDP);
  VENG_Chnl* ch = chan(11);
  EXPECT_EQ(ch->uDestIp, ip("192.168.7.9"));
  EXPECT_EQ(ch->uIpHdrSet, 0u);
  EXPECT_TRUE(sent().empty());
  ASSERT_EQ(VOCE_SetSrcUdp(11, htons(5002), 0, nullptr), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ((V{s[0].cls, s[0].fcode, s[0].length}), (V{2, 0x9000, 38}));
  EXPECT_EQ(s[0].w(1), 0x0100);
  const std::vector<uint8_t> want = {
      0x45, 46 * 4, 0, 0, 0, 0, 0x40, 0x00, 128, 17, 0, 0,  // IPv4 up to the checksum
      192, 168, 7, 2, 192, 168, 7, 9,                        // addresses
      0x13, 0x8A, 0x0F, 0xA2, 0, 0, 0, 0};                   // ports 5002 -> 4002
  EXPECT_EQ(s[0].bytes(10, 38), want);
  EXPECT_EQ(ch->uIpHdrSet, 1u);
  EXPECT_EQ(vp(11)->stIpUdpHdr.ucTos, 184);
}

TEST_F(NetParam, ConnIpParamsUseTheBlockAndNeedIpService) {
  ASSERT_EQ(create(12), 0);
  VOCE_ConnIpParams p{ip("172.16.0.2"), htons(6000), ip("172.16.0.1"), htons(7000)};
  const VOCE_ReqBlock blk{9, req_done_cb};
  EXPECT_EQ(VOCE_SetConnIpParams(12, &p, &blk), VOCE_ERR_NOT_CONFIGURED);
  bring_up();
  clear_log();
  ASSERT_EQ(VOCE_SetConnIpParams(12, &p, nullptr), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].bytes(22, 34),
            (std::vector<uint8_t>{172, 16, 0, 1, 172, 16, 0, 2, 0x1B, 0x58, 0x17, 0x70}));
  EXPECT_EQ(chan(12)->uIpHdrSet, 1u);
  EXPECT_EQ(chan(12)->uDestIp, 0u);  // the stored endpoint is not touched
  EXPECT_EQ(seen().n_done(), 0u);
}

TEST_F(NetParam, CodecChangeWhileVoiceIsStoppedIsOnlyRecorded) {
  ASSERT_EQ(create(13), 0);
  vp(13)->stVoiceOp.uVoiceOperation = 0;
  clear_log();
  const VOCE_ReqBlock blk{3, req_done_cb};
  EXPECT_EQ(VOCE_SetCodecType(13, 18, &blk), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(vp(13)->uCodec, 18u);
  EXPECT_EQ(vp(13)->stVoiceOp.uRtpHeaderPT, 18u);
  usleep(100 * 1000);
  EXPECT_EQ(seen().n_done(), 0u);
}

TEST_F(NetParam, CodecChangeRestartsVoiceAndRestoresOnRefusal) {
  ASSERT_EQ(create(14), 0);
  ASSERT_EQ(vp(14)->stVoiceOp.uVoiceOperation, 1u);
  const uint32_t old_pt = vp(14)->stVoiceOp.uRtpHeaderPT;
  const uint32_t old_codec = vp(14)->uCodec;
  clear_log();
  ASSERT_EQ(VOCE_SetCodecType(14, 8, nullptr), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ((V{s[0].w(1), s[1].w(1)}), (V{0, 1}));
  EXPECT_EQ(s[1].w(2) >> 8, 8);  // payload type in the RTP header's second byte
  EXPECT_EQ(vp(14)->uCodec, 8u);

  // The restart is refused: the old payload type goes back on.
  vp(14)->uCodec = old_codec;
  vp(14)->stVoiceOp.uRtpHeaderPT = old_pt;
  clear_log();
  sim.ctl("pause");
  const VOCE_ReqBlock blk{4, req_done_cb};
  ASSERT_EQ(VOCE_SetCodecType(14, 18, &blk), VOCE_ERR_PENDING);
  ASSERT_TRUE(wait_for([&] { return sent().size() == 1; }));
  sim.ctl("fault status 9 fcode=0x8000");
  sim.ctl("resume");
  ASSERT_TRUE(wait_for([] { return seen().n_done() == 1; }));
  EXPECT_EQ(seen().done[0].status, -9);
  s = sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1].w(2) >> 8, 18);
  EXPECT_EQ(s[2].w(2) >> 8, static_cast<long>(old_pt));
  EXPECT_EQ(vp(14)->stVoiceOp.uRtpHeaderPT, old_pt);
  EXPECT_EQ(vp(14)->uCodec, old_codec);
}

TEST_F(NetParam, PacketIntervalPausesVoiceAndRestartsItAfterARefusal) {
  bring_up();
  live_conn(15);
  clear_log();
  ASSERT_EQ(VOCE_SetPacketInterval(15, 30, nullptr), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ((V{s[0].fcode, s[1].fcode, s[2].fcode}), (V{0x8000, 0x8001, 0x8000}));
  EXPECT_EQ(vp(15)->stVoiceOpt.aucOpt[0], 30);

  // Interval 0 on a codec without ranges passes the call; the voice option
  // builder refuses it, and voice is restarted all the same.
  vp(15)->uCodec = 1;
  clear_log();
  EXPECT_EQ(VOCE_SetPacketInterval(15, 0, nullptr), VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(fcodes(), (V{0x8000, 0x8000}));
  EXPECT_EQ(vp(15)->stVoiceOp.uVoiceOperation, 1u);
  EXPECT_EQ(sent()[1].w(1), 1);
}

TEST_F(NetParam, PayloadTypeDirectionsSendAndRecordAsSpecified) {
  ASSERT_EQ(create(16), 0);
  struct Case {
    uint32_t dir;
    V fcodes;
    bool recorded;
  };
  const Case cases[] = {{0, {0x802B}, true}, {1, {0x802D}, false}, {2, {0x802B, 0x802D}, true}};
  uint8_t pt = 100;
  for (const Case& c : cases) {
    vp(16)->astPtTable[18].ucPayloadType = 18;
    clear_log();
    ASSERT_EQ(VOCE_SetPayloadType(16, 18, pt, c.dir, nullptr), 0);
    auto s = sent();
    V got;
    for (auto& x : s) got.push_back(x.fcode);
    EXPECT_EQ(got, c.fcodes) << c.dir;
    EXPECT_EQ(s[0].w(1), (8 << 8) | pt) << c.dir;  // G.729's coding number 8
    EXPECT_EQ(vp(16)->astPtTable[18].ucPayloadType, c.recorded ? pt : 18) << c.dir;
    ++pt;
  }
  // Direction 2 records nothing when the second command is refused.
  vp(16)->astPtTable[18].ucPayloadType = 18;
  sim.ctl("fault status 4 fcode=0x802D");
  EXPECT_EQ(VOCE_SetPayloadType(16, 18, 99, 2, nullptr), -4);
  EXPECT_EQ(vp(16)->astPtTable[18].ucPayloadType, 18);
}

TEST_F(NetParam, NamedEventEchoResetAndSsrc) {
  ASSERT_EQ(create(17), 0);
  clear_log();
  ASSERT_EQ(VOCE_SendNteEvent(17, 0x00050A0B, 0, 1, 2, 3, nullptr), 0);
  ASSERT_EQ(VOCE_SendNteEvent(17, 0x12345678, 0x0F, 0x1111, 0xAAAABBBB, 0x2222, nullptr), 0);
  ASSERT_EQ(VOCE_EchoCancellorReset(17, nullptr), 0);
  ASSERT_EQ(VOCE_SetRtpSsrcHeader(17, 0xCAFEBABE, nullptr), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ((V{s[0].fcode, s[0].length, s[0].w(1), s[0].w(2)}), (V{0x801E, 12, 0x0005, 0x0A0B}));
  EXPECT_EQ((V{s[1].length, s[1].w(1), s[1].w(2), s[1].w(3), s[1].w(4), s[1].w(5), s[1].w(6),
               s[1].w(7)}),
            (V{22, 0x1234, 0x5678, 0x0F, 0x1111, 0xAAAA, 0xBBBB, 0x2222}));
  EXPECT_EQ(s[2].fcode, 0x8006);
  EXPECT_EQ(s[3].fcode, 0x8000);
  EXPECT_NE(state().find("\"ssrc\": 3405691582"), std::string::npos);

  ASSERT_EQ(VOCE_CreateConnection(0, 18, VOCE_CONN_FOIP, 2, 1, nullptr, nullptr), 0);
  EXPECT_EQ(VOCE_SetRtpSsrcHeader(18, 1, nullptr), VOCE_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VOCE_SendNteEvent(18, 1, 0, 0, 0, 0, nullptr), VOCE_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VOCE_EchoCancellorReset(18, nullptr), VOCE_ERR_NOT_SUPPORTED);
}

TEST_F(NetParam, SettingsSurviveAVoicePause) {
  bring_up();
  live_conn(19);
  ASSERT_EQ(VOCE_SetCodecType(19, 18, nullptr), 0);
  ASSERT_EQ(VOCE_SetRtpSsrcHeader(19, 0x01020304, nullptr), 0);
  ASSERT_EQ(VOCE_SetPacketInterval(19, 20, nullptr), 0);
  ASSERT_EQ(VOCE_DisableConnection(19, nullptr), 0);
  ASSERT_EQ(VOCE_EnableConnection(19, nullptr), 0);
  const std::string st = state();
  const std::string key = "\"" + std::to_string(chan(19)->wDspChnlId) + "\": {";
  const size_t at = st.find(key);
  ASSERT_NE(at, std::string::npos);
  const std::string mine = st.substr(at, st.find('}', st.find("\"rtp\"", at)) - at);
  EXPECT_NE(mine.find("\"voice\": 1"), std::string::npos) << mine;
  EXPECT_NE(mine.find("\"pt\": 18"), std::string::npos) << mine;
  EXPECT_NE(mine.find("\"ssrc\": 16909060"), std::string::npos) << mine;
  EXPECT_EQ(vp(19)->stVoiceOpt.aucOpt[0], 20);
  EXPECT_EQ(chan(19)->uIpHdrSet, 1u);
}

TEST_F(NetParam, T38OptionsAreKeptAndTheSwitchMakesAnFoipChannel) {
  ASSERT_EQ(create(20), 0);
  VOCE_T38Options o{};
  o.uKeep = 0;
  o.stFaxOpt = vp(20)->stFaxOpt;
  o.stFaxOpt.ucA3 = 5;
  o.ucFaxLevel = 12;
  o.uAutoSwitch = 1;
  o.usAutoSwitchEvents = 2;
  clear_log();
  ASSERT_EQ(VOCE_ConfigureT38Options(20, &o, nullptr), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(vp(20)->stFaxOpt.ucA3, 5);
  EXPECT_EQ(vp(20)->ucFaxLevel, 12);
  EXPECT_EQ(vp(20)->uAutoFaxEnable, 1u);
  ASSERT_EQ(VOCE_SwitchToT38(20, nullptr, nullptr), 0);
  EXPECT_EQ(chan(20)->wConnType, VOCE_CONN_FOIP);
  const auto* fp = static_cast<DMGR_FoipParams*>(chan(20)->pvParams);
  EXPECT_EQ(fp->stFaxOpt.ucA3, 5);
  EXPECT_EQ(fp->ucFaxLevel, 12);
}

}  // namespace
}  // namespace vt
