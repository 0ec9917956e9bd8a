// Connect and disconnect voice against the fastvo module loaded in process
// and dspsim: one timeline records every relay/ESP/SRTP command given to the
// module and every pass-through command given to the DSP, so the tests see
// what was set up, in which order, and that a disconnect removes it again.
// Keys are enciphered by OpenSSL, as the call server does, not by the board.
#include "gateway/tests/gw_fixture.h"

#include "gateway/dspchan.h"
#include "gateway/dspcmd.h"
#include "gateway/dspevent.h"
#include "gateway/hooks.h"
#include "gateway/passthru.h"
#include "gateway/regist.h"
#include "gateway/relay.h"
#include "gateway/systone.h"
#include "gateway/tests/relay/fastvo_inproc.h"
#include "gateway/tests/dsp_lib.h"
#include "gateway/tests/dsp_sim.h"
#include "platform/device.h"
#include "platform/devmodel.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_api.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <unistd.h>

namespace {

using fastvo_inproc::g_dev;

// One step of the timeline: a module command or a DSP pass-through command.
struct Step : fastvo_inproc::ModuleCmd {
    bool dsp = false;
    uint32_t id = 0;                    // DSP connection id
    uint8_t level = 0;
    std::vector<uint16_t> words;        // DSP command words
    uint16_t fcode() const { return words.size() > 2 ? words[2] : 0; }
};

std::vector<Step> g_steps;

void record_module(fastvo_inproc::ModuleCmd&& c)
{
    if (c.cmd == IF_IOC_GET_HEAD || c.cmd == CRYPTO_IOC_RUN)
        return;
    Step s;
    static_cast<fastvo_inproc::ModuleCmd&>(s) = std::move(c);
    g_steps.push_back(std::move(s));
}

VOCE_Status record_dsp(uint32_t id, uint8_t level, DTL_Msg* m)
{
    Step s;
    s.dsp = true;
    s.id = id;
    s.level = level;
    s.words = passthru_words(m);
    g_steps.push_back(std::move(s));
    return VOCE_OK;
}

int no_shell(const char*)
{
    return 0;
}

const uint32_t kOwnNum = 0x0a140002;    // 10.20.0.2, the fixture's own address
const uint32_t kPeerNum = 0x0a140063;   // 10.20.0.99
const uint8_t kPeerMac[6] = {0x02, 0, 0, 0, 0, 0x63};
const uint8_t kKey24[24] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                            0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
                            0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};

// The call server's side: triple DES CBC with the key-encryption key and
// its first 8 bytes as IV, whole blocks.
std::vector<uint8_t> encipher(const uint8_t* plain, size_t n, const EVP_CIPHER* cipher,
                              const uint8_t* key = nullptr)
{
    std::vector<uint8_t> out(n + 32);
    const auto* kek = reinterpret_cast<const uint8_t*>(g_acIpsecDefaultKey);
    const uint8_t* k = key ? key : kek;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int l1 = 0, l2 = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, k, kek);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &l1, plain, static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, out.data() + l1, &l2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(l1 + l2));
    return out;
}

// Elements of one connect or disconnect message.
struct Msg {
    const char* ip = "10.20.0.99";
    uint16_t rtpPort = 30000;
    int leg = 1, dir = 1;
    bool mac = true;
    int codec = 0;
    int ptime = -1;
    uint32_t ssrc = 0x11223344;
    int ipsec = -1;
    bool spi = false;
    int mode = -1;
    std::vector<uint8_t> key = {};
    int64_t room = -1;
    int dtmf = -1;
    int gain = 30;
};

void put(std::vector<uint8_t>& b, uint8_t code, std::initializer_list<uint8_t> v)
{
    b.push_back(code);
    b.push_back(static_cast<uint8_t>(v.size()));
    b.insert(b.end(), v);
}

std::vector<uint8_t> connect_body(const Msg& m)
{
    std::vector<uint8_t> b;
    if (m.ip) {
        uint32_t a = inet_addr(m.ip);
        auto* p = reinterpret_cast<uint8_t*>(&a);
        put(b, 0x02, {p[0], p[1], p[2], p[3]});
    }
    if (m.room >= 0) {
        auto r = static_cast<uint32_t>(m.room);
        put(b, 0x6e, {uint8_t(r >> 24), uint8_t(r >> 16), uint8_t(r >> 8), uint8_t(r)});
    }
    put(b, 0x17, {uint8_t(m.rtpPort >> 8), uint8_t(m.rtpPort)});
    put(b, 0x19, {uint8_t(m.gain)});
    put(b, 0x1a, {uint8_t(m.leg), uint8_t(m.dir)});
    if (m.mac)
        put(b, 0x01, {kPeerMac[0], kPeerMac[1], kPeerMac[2], kPeerMac[3], kPeerMac[4], kPeerMac[5]});
    if (m.codec >= 0)
        put(b, 0x1b, {uint8_t(m.codec)});
    if (m.ptime >= 0)
        put(b, 0x2c, {uint8_t(m.ptime)});
    put(b, 0x52, {uint8_t(m.ssrc >> 24), uint8_t(m.ssrc >> 16), uint8_t(m.ssrc >> 8), uint8_t(m.ssrc)});
    if (m.ipsec >= 0)
        put(b, 0x56, {uint8_t(m.ipsec)});
    if (m.spi)
        put(b, 0x53, {0x00, 0x00, 0x12, 0x34});
    if (m.mode >= 0)
        put(b, 0x54, {uint8_t(m.mode)});
    if (!m.key.empty()) {
        b.push_back(0x55);
        b.push_back(static_cast<uint8_t>(m.key.size()));
        b.insert(b.end(), m.key.begin(), m.key.end());
    }
    if (m.dtmf >= 0)
        put(b, 0x0a, {uint8_t(m.dtmf)});
    return b;
}

const uint8_t* good_block()
{
    static const uint8_t b[32] = {1, 2, 3};
    return b;
}

class VoiceConn : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        if (IsSkipped())
            return;
        KEMA_REQUIRE_DSP_NET();
        fastvo_inproc::load(record_module);
        if (HasFatalFailure())
            return;
        sim_ = std::make_unique<DspSim>(root_.path());
        ASSERT_TRUE(sim_->ok()) << "dspsim did not start";
        shellSaved_ = g_pfnDspShell;
        g_pfnDspShell = no_shell;
        fastvo_inproc::relay_defaults();
        g_oDualFilter = 0;
        g_oFaxEchoCan = 0;
        for (int p = 0; p < 32; ++p) {
            const uint8_t id[4] = {0x10, 0x00, 0x00, static_cast<uint8_t>(p)};
            std::memcpy(g_dwCallID[p], id, 4);
            g_oPortCodec[p] = 255;
            g_oEchoCanState[p] = 255;
            g_oFaxCall[p] = 0;
            g_dwFaxSwitchArmed[p] = 0;
            g_oDtmfStartFlag[p] = 0;
        }
        std::memcpy(g_oRouterMac, kPeerMac, 6);
        VAINIT();
        ASSERT_GE(g_iFastvoFd, 0);
        saved_ = g_pfnPassThruSend;
        g_pfnPassThruSend = record_dsp;
        g_VoceDbgLevel[UT_MOD_APP] = 1;
        g_steps.clear();
        console();
    }

    void TearDown() override
    {
        if (g_dev) {
            g_pfnPassThruSend = saved_ ? saved_ : g_pfnPassThruSend;
            for (int p = 0; p < 32; ++p)
                if (g_uiConId[p] >= 0)
                    Voce_Destroy_Channel(static_cast<uint8_t>(p));
            for (int r = 1; r < kConfRooms; ++r)
                g_stConfRoom[r] = CONF_ROOM{};
            fastvo_inproc::close_relay_ports();
            g_pfnDspShell = shellSaved_;
            dsp_lib_close();
            fastvo_inproc::unload();
            sim_.reset();
            g_VoceDbgLevel[UT_MOD_APP] = 6;
        }
        std::memset(g_oRouterMac, 0, sizeof g_oRouterMac);
        GwTest::TearDown();
    }

    void connect(uint8_t port, const Msg& m)
    {
        std::vector<uint8_t> b = connect_body(m);
        Dev_Connect_Voice(port, b.data(), static_cast<int>(b.size()));
    }

    void disconnect(uint8_t port, int leg, int dir, int64_t room = -1)
    {
        std::vector<uint8_t> b;
        put(b, 0x1a, {uint8_t(leg), uint8_t(dir)});
        if (room >= 0) {
            auto r = static_cast<uint32_t>(room);
            put(b, 0x6e, {uint8_t(r >> 24), uint8_t(r >> 16), uint8_t(r >> 8), uint8_t(r)});
        }
        Dev_Disconnect_Voice(port, b.data(), static_cast<int>(b.size()));
    }

    static std::vector<Step> take()
    {
        std::vector<Step> r;
        r.swap(g_steps);
        return r;
    }

    // Index of the first step matching, or -1.
    template <class P> static int find(const std::vector<Step>& s, P pred, int from = 0)
    {
        for (size_t i = static_cast<size_t>(from); i < s.size(); ++i)
            if (pred(s[i]))
                return static_cast<int>(i);
        return -1;
    }
    static int count(const std::vector<Step>& s, unsigned long cmd)
    {
        int n = 0;
        for (const Step& x : s)
            n += !x.dsp && x.cmd == cmd;
        return n;
    }
    static bool is_cmd(const Step& s, int n)
    {
        const PASSTHRU_CMD& r = g_stPassThruCmds[n];
        return s.dsp && s.words.size() >= 3 && s.words[1] == r.ausFifo[1] &&
               s.words[2] == r.ausFifo[2] && s.words.size() == (r.uFifoLength + 1) / 2 &&
               (s.words.size() < 5 || n == 6 || n == 8 || n == 23 || s.words[4] == r.ausFifo[4]);
    }
    // Module commands all succeeded.
    static void all_ok(const std::vector<Step>& s)
    {
        for (const Step& x : s) {
            if (!x.dsp) {
                EXPECT_EQ(x.result, 0) << "module command " << x.cmd;
            }
        }
    }

    std::unique_ptr<DspSim> sim_;
    DspShellFn shellSaved_ = nullptr;
    PassThruSendFn saved_ = nullptr;
};

TEST_F(VoiceConn, PlainCallSetsUpTheChannelAndRelayAndADisconnectTakesThemDown)
{
    connect(2, Msg{});                      // receive, leg 1
    std::vector<Step> rx = take();
    EXPECT_EQ(g_uiConId[2], 2);
    EXPECT_EQ(g_oIpParamsSet[2], 1);
    EXPECT_EQ(g_oConnectedRxTx[2][0], 1);
    EXPECT_EQ(g_oVoiceConnected[2], 1);
    EXPECT_EQ(g_oPortCodec[2], 0);
    // The DSP gets its IP and MAC parameters (dspsim keeps them per channel).
    std::string st = sim_->ctl("state");
    EXPECT_NE(st.find("\"iphdr\""), std::string::npos) << st;
    EXPECT_NE(st.find("\"eth\""), std::string::npos) << st;
    std::string out = console();
    EXPECT_EQ(out.find("Error in sending Commands thru VOCE_SetConnIpParams"), std::string::npos)
        << out;
    // Receive: jitter buffer, echo canceller, then the voice channel with the
    // call ID + 1 as SSRC whatever the element said, then the packet options.
    int c76 = find(rx, [](const Step& s) { return is_cmd(s, 76); });
    int c35 = find(rx, [](const Step& s) { return is_cmd(s, 35); }, c76);
    int c6 = find(rx, [](const Step& s) { return is_cmd(s, 6); }, c35);
    int c8 = find(rx, [](const Step& s) { return is_cmd(s, 8); }, c6);
    ASSERT_TRUE(c76 >= 0 && c35 > c76 && c6 > c35 && c8 > c6) << c76 << " " << c35 << " " << c6;
    EXPECT_EQ(rx[c6].words[5], 0x0080);
    EXPECT_EQ(rx[c6].words[9], 0x0010);         // 0x10000003 in wire order
    EXPECT_EQ(rx[c6].words[10], 0x0300);
    EXPECT_EQ(rx[c8].words[5], 0x3C00);         // reception on
    EXPECT_EQ(rx[c8].words[4] & 8, 8);          // transmission still off
    // The relay's receive node: relay side to the DSP's endpoint.
    int node = find(rx, [](const Step& s) { return !s.dsp && s.cmd == IF_IOC_ADD_NODE; });
    ASSERT_GE(node, 0);
    auto n = rx[node].as<if_ioc_node>();
    EXPECT_EQ(n.dst_addr, kOwnNum);
    EXPECT_EQ(n.dst_port, 8010);
    EXPECT_EQ(n.dev, static_cast<uint32_t>(IF_DEV_DSP));
    all_ok(rx);
    // The first connect of a direction sets its gain.
    auto gain = [](const Step& x) { return x.dsp && x.id == 2 && x.fcode() == 0x8005; };
    int rxGain = -1;                            // the last one (creation sends one too)
    for (int i = find(rx, gain); i >= 0; i = find(rx, gain, i + 1))
        rxGain = i;
    ASSERT_GE(rxGain, 0);
    EXPECT_THAT(out, ::testing::HasSubstr("Set_PassThru_Gain : port:2, gain:30 "));

    // The first transmit connect: its gain (the receive gain kept in word 4)
    // and DETECT_DTMF 0 switches detection off.
    connect(2, Msg{.dir = 2, .dtmf = 0, .gain = 12});
    std::vector<Step> tx = take();
    EXPECT_EQ(g_oConnectedRxTx[2][0], 3);
    int txGain = find(tx, gain);
    ASSERT_GE(txGain, 0);
    EXPECT_EQ(tx[txGain].words.at(4), rx[rxGain].words.at(4));
    EXPECT_THAT(console(), ::testing::HasSubstr("Set_PassThru_TxGain : port:2, gain:12 "));
    EXPECT_EQ(g_oDtmfBypass[2], 1);
    int c54 = find(tx, [](const Step& x) { return is_cmd(x, 54); });
    int c78 = find(tx, [](const Step& x) { return is_cmd(x, 78); }, c54);
    int c11 = find(tx, [](const Step& x) { return is_cmd(x, 11); }, c78);
    EXPECT_TRUE(c54 >= 0 && c78 > c54 && c11 > c78) << c54 << " " << c78 << " " << c11;
    g_oDtmfBypass[2] = 0;
    // Transmit: its SSRC differs from the call ID + 1, so command 6 again.
    c6 = find(tx, [](const Step& s) { return is_cmd(s, 6); });
    ASSERT_GE(c6, 0);
    EXPECT_EQ(tx[c6].words[9], 0x2211);
    EXPECT_EQ(tx[c6].words[10], 0x4433);
    c8 = find(tx, [](const Step& s) { return is_cmd(s, 8); }, c6);
    ASSERT_GE(c8, 0);
    EXPECT_EQ(tx[c8].words[4], 0x1431);         // 20 ms, mu-law, 0x30, transmission on
    int dspNode = find(tx, [](const Step& s) {
        return !s.dsp && s.cmd == IF_IOC_ADD_NODE && s.as<if_ioc_node>().dev == IF_DEV_NET;
    });
    ASSERT_GE(dspNode, 0);
    n = tx[dspNode].as<if_ioc_node>();
    EXPECT_EQ(n.dst_addr, kPeerNum);
    EXPECT_EQ(n.dst_port, 30000);
    EXPECT_EQ(0, std::memcmp(n.dst_hw.addr, kPeerMac, 6));
    all_ok(tx);
    EXPECT_EQ(g_astRelayPort[2].leg[va_stream(1, false)].sides, 3u);
    EXPECT_EQ(g_astPeerInfo[2].leg, 1);

    // A repeated connect sends no gain again and does not act on DETECT_DTMF.
    connect(2, Msg{.dir = 2, .dtmf = 0});
    std::vector<Step> again = take();
    EXPECT_EQ(find(again, [](const Step& s) { return s.dsp && s.fcode() == 0x8005; }), -1);
    EXPECT_EQ(find(again, [](const Step& x) { return is_cmd(x, 54); }), -1);
    EXPECT_EQ(g_oDtmfBypass[2], 0);

    disconnect(2, 1, 1);
    std::vector<Step> d1 = take();
    EXPECT_EQ(count(d1, IF_IOC_DEL_NODE), 2);   // RTP and RTCP
    c8 = find(d1, [](const Step& s) { return is_cmd(s, 8); });
    ASSERT_GE(c8, 0);
    EXPECT_EQ(d1[c8].words[5], 0xBC00);
    EXPECT_EQ(g_oIpParamsSet[2], 1);            // one direction still up
    disconnect(2, 1, 2);
    std::vector<Step> d2 = take();
    EXPECT_EQ(count(d2, IF_IOC_DEL_NODE), 2);
    all_ok(d1);
    all_ok(d2);
    EXPECT_EQ(g_oConnectedRxTx[2][0], 0);
    EXPECT_EQ(g_oIpParamsSet[2], 0);
    EXPECT_EQ(g_astRelayPort[2].leg[va_stream(1, false)].sides, 0u);
    EXPECT_EQ(g_uiConId[2], 2);                 // the channel stays for the close message
    disconnect(2, 1, 2);                        // nothing left: nothing sent
    EXPECT_TRUE(take().empty());
}

TEST_F(VoiceConn, SrtpKeyAndSaltComeFromTheDecipheredSharedKeyAndTheRelayFollowsTheSession)
{
    std::vector<uint8_t> key = encipher(kKey24, sizeof kKey24, EVP_des_ede3_cbc());
    for (int dir : {1, 2})
        connect(3, Msg{.dir = dir, .ipsec = 0x10, .spi = true, .key = key});
    std::vector<Step> s = take();
    int rx = find(s, [](const Step& x) { return !x.dsp && x.cmd == SRTP_IOC_SESSION; });
    int tx = find(s, [](const Step& x) { return !x.dsp && x.cmd == SRTP_IOC_SESSION; }, rx + 1);
    ASSERT_GE(rx, 0);
    ASSERT_GT(tx, rx);
    for (int i : {rx, tx}) {
        auto r = s[i].as<srtp_session_req>();
        EXPECT_EQ(0, std::memcmp(r.key, kKey24, 16));
        EXPECT_EQ(0, std::memcmp(r.salt, kKey24 + 8, 14));
        EXPECT_EQ(s[i].result, 0);
    }
    EXPECT_EQ(s[rx].as<srtp_session_req>().addr, kOwnNum);
    EXPECT_EQ(s[rx].as<srtp_session_req>().port, 8014);
    EXPECT_EQ(s[tx].as<srtp_session_req>().addr, kPeerNum);
    EXPECT_EQ(s[tx].as<srtp_session_req>().port, 30000);
    // The DSP restarts its stream before the transmit session, and each
    // direction's relay node comes after its session.
    int roc = find(s, [](const Step& x) { return x.dsp && x.fcode() == 0x80E8; });
    ASSERT_GE(roc, 0);
    EXPECT_LT(roc, tx);
    EXPECT_GT(find(s, [](const Step& x) { return !x.dsp && x.cmd == IF_IOC_ADD_NODE; }), rx);
    EXPECT_GT(find(s, [](const Step& x) {
                  return !x.dsp && x.cmd == IF_IOC_ADD_NODE && x.as<if_ioc_node>().dev == IF_DEV_NET;
              }),
              tx);
    EXPECT_EQ(g_oSrtpConnected[3], 1);          // set on the channel's first set-up
    EXPECT_EQ(SavedSrtp[3][0].UseFlag, 3u);
    std::string out = console();
    EXPECT_NE(out.find("SRTP SET >>>> key=1"), std::string::npos) << out;
    EXPECT_EQ(out.find("protection refused"), std::string::npos) << out;

    // The same set-up again changes nothing; a new SSRC replaces the session.
    connect(3, Msg{.dir = 2, .ipsec = 0x10, .spi = true, .key = key});
    EXPECT_EQ(count(take(), SRTP_IOC_SESSION), 0);
    connect(3, Msg{.dir = 2, .ssrc = 0x55667788, .ipsec = 0x10, .spi = true, .key = key});
    EXPECT_EQ(count(take(), SRTP_IOC_SESSION), 2);     // delete, then add
    EXPECT_EQ(SavedSrtp[3][0].txSsrc, 0x55667788u);

    // Only the last direction of the last leg removes the sessions.
    disconnect(3, 1, 1);
    EXPECT_EQ(count(take(), SRTP_IOC_SESSION), 0);
    disconnect(3, 1, 2);
    std::vector<Step> d = take();
    EXPECT_EQ(count(d, SRTP_IOC_SESSION), 2);
    all_ok(d);
    EXPECT_EQ(SavedSrtp[3][0].UseFlag, 0u);
}

TEST_F(VoiceConn, EspKeysAreDecipheredOrTheDefaultSharedKeyIsUsed)
{
    std::vector<uint8_t> key = encipher(kKey24, sizeof kKey24, EVP_des_ede3_cbc());
    connect(4, Msg{.dir = 2, .ipsec = 0x01, .spi = true, .mode = 2, .key = key});
    std::vector<Step> s = take();
    int esp = find(s, [](const Step& x) { return !x.dsp && x.cmd == CRYPTO_IOC_ESP; });
    ASSERT_GE(esp, 0);
    auto r = s[esp].as<esp_sa_req>();
    EXPECT_EQ(r.spi, 0x1234u);
    EXPECT_EQ(r.addr, kPeerNum);
    EXPECT_EQ(r.alg, static_cast<uint32_t>(CRYPTO_ALG_3DES | CRYPTO_ALG_CBC));
    EXPECT_EQ(r.keylen, 24u);
    EXPECT_EQ(0, std::memcmp(r.key, kKey24, 24));
    EXPECT_EQ(count(s, CRYPTO_IOC_ESP), 2);     // RTP and RTCP
    EXPECT_GT(find(s, [](const Step& x) { return !x.dsp && x.cmd == IF_IOC_ADD_NODE; }), esp);
    all_ok(s);

    // Without SHARED_KEY the default shared key is the DES key.
    connect(4, Msg{.dir = 1, .ipsec = 0x01, .spi = true, .mode = 1});
    s = take();
    esp = find(s, [](const Step& x) { return !x.dsp && x.cmd == CRYPTO_IOC_ESP; });
    ASSERT_GE(esp, 0);
    r = s[esp].as<esp_sa_req>();
    EXPECT_EQ(r.addr, kOwnNum);
    EXPECT_EQ(r.keylen, 8u);
    EXPECT_EQ(0, std::memcmp(r.key, g_acIpsecSharedKey, 8));

    // DES deciphering of key material (mode 1); mode 5 and unknown modes never.
    uint8_t out[32];
    // Single DES as triple DES with three equal keys (the first 8 key-encryption bytes).
    uint8_t desKey[24];
    for (int i = 0; i < 3; ++i)
        std::memcpy(desKey + 8 * i, g_acIpsecDefaultKey, 8);
    std::vector<uint8_t> des = encipher(kKey24, 8, EVP_des_ede3_cbc(), desKey);
    ASSERT_EQ(Call_DecipherKey(des.data(), 8, 1, out, sizeof out), 8);
    EXPECT_EQ(0, std::memcmp(out, kKey24, 8));
    EXPECT_EQ(Call_DecipherKey(good_block(), 32, 5, out, sizeof out), -1);
    EXPECT_EQ(Call_DecipherKey(good_block(), 16, 0, out, sizeof out), -1);
    EXPECT_EQ(Call_DecipherKey(good_block(), 12, 3, out, sizeof out), -1);     // no whole block
    EXPECT_EQ(Call_DecipherKey(good_block(), 32, 2, out, 16), -1);             // does not fit

    disconnect(4, 1, 2);
    disconnect(4, 1, 1);
    s = take();
    EXPECT_EQ(count(s, CRYPTO_IOC_ESP), 4);
    all_ok(s);
    EXPECT_EQ(g_astEspTxSa[4][0].spi, 0u);
    EXPECT_EQ(g_astEspRxSa[4][0].spi, 0u);
}

TEST_F(VoiceConn, ProtectionThatCannotBeGivenRefusesTheDirectionAndRelaysNothing)
{
    std::vector<uint8_t> good = encipher(kKey24, sizeof kKey24, EVP_des_ede3_cbc());
    std::vector<uint8_t> short16 = encipher(kKey24, 16, EVP_des_ede3_cbc());
    std::vector<uint8_t> odd = good;
    odd.pop_back();
    std::vector<uint8_t> des8 = encipher(kKey24, 8, EVP_des_ede3_cbc());
    struct Case {
        const char* name;
        Msg m;
    } cases[] = {
        {"srtp without a key", {.ipsec = 0x10, .spi = true}},
        {"srtp key of 16 bytes", {.ipsec = 0x10, .spi = true, .key = short16}},
        {"srtp key not in whole blocks", {.ipsec = 0x10, .spi = true, .key = odd}},
        {"srtp without spi", {.ipsec = 0x10, .key = good}},
        {"aes mode 5", {.dir = 2, .ipsec = 0x01, .spi = true, .mode = 5, .key = good}},
        {"mode 5 without a key", {.dir = 2, .ipsec = 0x01, .spi = true, .mode = 5}},
        // AES keys have no SA in the module: never a DES SA from their first bytes.
        {"aes mode 3 with the default key", {.dir = 2, .ipsec = 0x01, .spi = true, .mode = 3}},
        {"aes mode 4", {.dir = 2, .ipsec = 0x01, .spi = true, .mode = 4, .key = good}},
        {"triple des key of 8 bytes", {.dir = 2, .ipsec = 0x01, .spi = true, .mode = 2, .key = des8}},
        {"esp without spi", {.dir = 2, .ipsec = 0x01, .mode = 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect(5, c.m);
        std::vector<Step> s = take();
        EXPECT_EQ(count(s, IF_IOC_ADD_NODE), 0);
        EXPECT_EQ(count(s, SRTP_IOC_SESSION), 0);
        EXPECT_EQ(count(s, CRYPTO_IOC_ESP), 0);
        EXPECT_EQ(g_oConnectedRxTx[5][0], 0);
        EXPECT_THAT(console(), ::testing::HasSubstr("protection refused"));
    }
    EXPECT_EQ(SavedSrtp[5][0].UseFlag, 0u);

    // A session the module refuses: the direction is not relayed either.
    SRTP_LEG_PARAMS taken{};
    taken.port = 6;
    taken.addr = kOwnNum;
    taken.udpPort = 8022;                       // port 5, leg 1 (DSP side)
    taken.ssrc = 0x11223344;
    taken.key[0] = 1;
    ASSERT_EQ(vm_CallSrtpSetup(&taken, 1, 1, 1), 0);
    take();
    connect(5, Msg{.ipsec = 0x10, .spi = true, .key = good});
    std::vector<Step> s = take();
    EXPECT_EQ(count(s, SRTP_IOC_SESSION), 1);
    EXPECT_EQ(count(s, IF_IOC_ADD_NODE), 0);
    EXPECT_EQ(SavedSrtp[5][0].UseFlag, 0u);     // not recorded as installed
    EXPECT_THAT(console(), ::testing::HasSubstr("SRTP set-up failed, RX not relayed"));
    vm_CallSrtpSetup(&taken, 1, 1, 0);
}

TEST_F(VoiceConn, LocalCallLoopsTheTwoChannelsOnceBothMessagesArrived)
{
    // Port 1 and port 6 of this board: each names the other's DSP port.
    connect(1, Msg{.ip = "10.20.0.2", .rtpPort = 8026, .mac = false});
    EXPECT_EQ(g_iLoopPartner[1], 6);
    EXPECT_EQ(g_oLoopbackOn[1], 0);
    take();
    connect(6, Msg{.ip = "10.20.0.2", .rtpPort = 8006, .mac = false});
    std::vector<Step> s = take();
    EXPECT_EQ(g_oLoopbackOn[1], 1);
    EXPECT_EQ(g_oLoopbackOn[6], 1);
    EXPECT_EQ(g_oIpParamsSet[1], 1);
    EXPECT_EQ(g_oIpParamsSet[6], 1);
    for (uint32_t port : {1u, 6u}) {
        int c7 = find(s, [&](const Step& x) { return x.id == port && is_cmd(x, 7); });
        int c8 = find(s, [&](const Step& x) { return x.id == port && is_cmd(x, 8); }, c7);
        ASSERT_GE(c7, 0) << port;
        ASSERT_GE(c8, 0) << port;
        EXPECT_EQ(s[c8].words[4], 0x1430);
        EXPECT_EQ(s[c8].words[5], 0x3C00);
    }
    // The DSP loopback between the two channels (dspsim keeps it).
    std::string st = sim_->ctl("state");
    EXPECT_NE(st.find("\"loopback\""), std::string::npos) << st;
    EXPECT_EQ(console().find("Error in VOCE_Loopback"), std::string::npos);

    disconnect(1, 1, 1);
    disconnect(6, 1, 1);
    EXPECT_EQ(g_iLoopPartner[1], -1);
    EXPECT_EQ(g_oIpParamsSet[6], 0);
}

TEST_F(VoiceConn, ConferenceHostAndIpSideMemberThenTheRoomIsRemoved)
{
    const uint32_t room = 0x10000000;           // port 0's call ID
    connect(0, Msg{.dir = 1, .room = room});
    EXPECT_EQ(Conf_FindRoom(room), 1);
    EXPECT_EQ(g_stConfRoom[1].ConfRoomPort, 0);
    EXPECT_EQ(g_oVoiceConnected[0], 1);
    EXPECT_EQ(g_uiConId[0], -1);                // the room replaces the channel
    std::string st = sim_->ctl("state");
    EXPECT_EQ(json_ints(st, "conf").size(), 1u) << st;
    EXPECT_EQ(IsMemberConfRoom(0), 3000u);
    take();

    connect(0, Msg{.dir = 2, .room = room});
    std::vector<Step> s = take();
    EXPECT_EQ(g_stConfRoom[1].PartId[0], 2000u);
    EXPECT_EQ(g_stConfRoom[1].PartPort[0], 255);
    EXPECT_EQ(g_stConfRoom[1].MemCnt, 1);
    int c8 = find(s, [](const Step& x) { return x.id == 2000 && is_cmd(x, 8); });
    int c6 = find(s, [](const Step& x) { return x.id == 2000 && is_cmd(x, 6); });
    ASSERT_GE(c8, 0);
    ASSERT_GE(c6, 0);
    EXPECT_EQ(s[c8].words[4], 0x1431);
    EXPECT_EQ(s[c8].words[5], 0x3C00);
    EXPECT_EQ(s[c6].words[9], 0x2211);
    EXPECT_EQ(count(s, IF_IOC_ADD_NODE), 2);
    st = sim_->ctl("state");
    EXPECT_EQ(json_ints(st, "conf").size(), 2u) << st;

    // A codec other than G.711 in a room's connect changes nothing there.
    connect(0, Msg{.dir = 1, .codec = 18, .room = room});
    EXPECT_EQ(g_stConfRoom[1].MemCnt, 1);

    disconnect(0, 1, 1, room);
    EXPECT_EQ(Conf_FindRoom(room), 1);          // transmit still up
    disconnect(0, 1, 2, room);
    EXPECT_EQ(Conf_FindRoom(room), 0);
    EXPECT_EQ(g_oVoiceConnected[0], 0);
    st = sim_->ctl("state");
    EXPECT_NE(st.find("\"conferences\": {}"), std::string::npos) << st;
    EXPECT_EQ(g_astRelayPort[0].leg[va_stream(1, false)].sides, 0u);

    // A G.729 conference connect to a port in a call: its channel is
    // released, then nothing more (no room, no relay, no participant).
    connect(0, Msg{});
    ASSERT_EQ(g_uiConId[0], 0);
    take();
    connect(0, Msg{.dir = 2, .codec = 18, .room = room});
    s = take();
    EXPECT_EQ(g_uiConId[0], -1);
    EXPECT_EQ(Conf_FindRoom(room), 0);
    EXPECT_EQ(count(s, IF_IOC_ADD_NODE), 0);
    EXPECT_EQ(find(s, [](const Step& x) { return x.dsp && x.id >= 1000; }), -1);
    EXPECT_EQ(g_oConnectedConfRxTx[0][1 - 1], 0);
    st = sim_->ctl("state");
    EXPECT_EQ(json_ints(st, "conf").size(), 0u) << st;
    disconnect(0, 1, 1);
}

TEST_F(VoiceConn, AFullRoomTableRefusesANewConference)
{
    // Port 0 is in a call when its conference cannot get a room.
    connect(0, Msg{});
    ASSERT_EQ(g_uiConId[0], 0);
    take();
    for (int r = 1; r < kConfRooms; ++r)
        ASSERT_EQ(Conf_AllocRoom(0x20000000u + static_cast<uint32_t>(r), 7), r);
    EXPECT_EQ(Conf_AllocRoom(0x30000000, 7), 0);
    connect(0, Msg{.dir = 1, .room = 0x10000000});
    std::vector<Step> s = take();
    EXPECT_EQ(count(s, IF_IOC_ADD_NODE), 0);
    EXPECT_EQ(count(s, IF_IOC_DEL_NODE), 0);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(g_uiConId[0], 0);                 // its call keeps its channel
    EXPECT_EQ(g_oConnectedRxTx[0][0], 1);
    EXPECT_EQ(g_oConnectedConfRxTx[0][0], 0);
    EXPECT_THAT(console(), ::testing::HasSubstr("no free conference room"));
    // A room id of another port's existing room: the connect is ignored.
    connect(2, Msg{.room = 0x20000003});
    EXPECT_EQ(g_uiConId[2], -1);
    EXPECT_EQ(g_dwFaxIPAddr[2], inet_addr("10.20.0.99"));
}

TEST_F(VoiceConn, AnotherPortJoinsARoomWithoutSrtpAndAReceiveOnlyRoomLeavesNoRelay)
{
    const uint32_t room = 0x10000000;           // port 0's call ID
    connect(0, Msg{.dir = 1, .room = room});
    ASSERT_EQ(Conf_FindRoom(room), 1);
    EXPECT_EQ(g_astRelayPort[0].leg[va_stream(1, false)].sides, 1u);
    // Port 3 (DSP RTP port 8014) joins through the host's own address: the
    // SRTP flags without a key ask for nothing on this step.
    connect(3, Msg{});
    ASSERT_EQ(g_uiConId[3], 3);
    take();
    console();
    connect(0, Msg{.ip = "10.20.0.2", .rtpPort = 8014, .dir = 2, .mac = false, .ipsec = 0x10,
                   .spi = true, .room = room});
    std::string out = console();
    EXPECT_EQ(out.find("protection refused"), std::string::npos) << out;
    EXPECT_EQ(g_stConfRoom[1].PartPort[0], 3);
    EXPECT_EQ(g_stConfRoom[1].PartId[0], 3003u);
    EXPECT_EQ(g_uiConId[3], -1);                // its channel gave way to the participant
    EXPECT_EQ(count(take(), SRTP_IOC_SESSION), 0);
    disconnect(0, 1, 2, room);
    disconnect(0, 1, 1, room);
    EXPECT_EQ(Conf_FindRoom(room), 0);
    take();

    // A room whose host leg only ever received: its end removes that node.
    connect(0, Msg{.dir = 1, .room = room});
    ASSERT_EQ(Conf_FindRoom(room), 1);
    take();
    disconnect(0, 1, 1, room);
    std::vector<Step> s = take();
    EXPECT_EQ(Conf_FindRoom(room), 0);
    EXPECT_EQ(count(s, IF_IOC_DEL_NODE), 2);    // RTP and RTCP
    all_ok(s);
    EXPECT_EQ(g_astRelayPort[0].leg[va_stream(1, false)].sides, 0u);
}

TEST_F(VoiceConn, ForcedReleaseRemovesBothRelaySidesAndEspSasOfTheFirstLeg)
{
    std::vector<uint8_t> key = encipher(kKey24, sizeof kKey24, EVP_des_ede3_cbc());
    for (int dir : {1, 2})
        connect(4, Msg{.dir = dir, .ipsec = 0x01, .spi = true, .mode = 2, .key = key});
    ASSERT_EQ(g_astRelayPort[4].leg[va_stream(1, false)].sides, 3u);
    ASSERT_EQ(g_astEspRxSa[4][0].spi, 0x1234u);
    ASSERT_EQ(g_astEspTxSa[4][0].spi, 0x1234u);
    take();
    forcedCallRelease(4);
    std::vector<Step> s = take();
    EXPECT_EQ(count(s, IF_IOC_DEL_NODE), 4);    // RTP and RTCP of both sides
    EXPECT_EQ(count(s, CRYPTO_IOC_ESP), 4);     // RTP and RTCP of both SAs
    all_ok(s);
    EXPECT_EQ(g_astRelayPort[4].leg[va_stream(1, false)].sides, 0u);
    EXPECT_EQ(g_astEspRxSa[4][0].spi, 0u);
    EXPECT_EQ(g_astEspTxSa[4][0].spi, 0u);
    EXPECT_EQ(g_uiConId[4], -1);
}

TEST_F(VoiceConn, AnSrtpLegLeavesAloneAndTheRoomsEndRestartsTheHostsTone)
{
    const uint32_t room = 0x10000000;           // port 0's call ID
    std::vector<uint8_t> key = encipher(kKey24, sizeof kKey24, EVP_des_ede3_cbc());
    for (int dir : {1, 2})
        connect(0, Msg{.dir = dir, .ipsec = 0x10, .spi = true, .key = key, .room = room});
    for (int dir : {1, 2})
        connect(0, Msg{.rtpPort = 30002, .leg = 2, .dir = dir, .room = room});
    ASSERT_EQ(Conf_FindRoom(room), 1);
    CONF_ROOM& r = g_stConfRoom[1];
    ASSERT_EQ(r.PartId[0], 2000u);
    ASSERT_EQ(r.PartId[1], 2001u);
    ASSERT_EQ(SavedConfSrtp[0][0].UseFlag, 3u);
    take();

    // Leg 1 has SRTP sessions: it leaves alone, leg 2 stays in the room.
    disconnect(0, 1, 1, room);
    disconnect(0, 1, 2, room);
    std::vector<Step> s = take();
    EXPECT_EQ(r.PartId[0], 0u);
    EXPECT_EQ(r.PartId[1], 2001u);
    EXPECT_EQ(r.MemCnt, 1);
    EXPECT_EQ(Conf_FindRoom(room), 1);
    EXPECT_EQ(g_astRelayPort[0].leg[va_stream(1, false)].sides, 0u);
    EXPECT_EQ(g_astRelayPort[0].leg[va_stream(2, false)].sides, 3u);
    EXPECT_EQ(SavedConfSrtp[0][0].UseFlag, 0u);
    EXPECT_EQ(count(s, SRTP_IOC_SESSION), 2);
    all_ok(s);

    // A tone on the host's conference connection, then the room ends: the
    // host gets its channel back with the tone playing on it.
    const uint8_t tone[] = {68, 0, 4, 0x1c, 2, 9, 1};
    Process_CSLNK_ToneRing(0, sizeof tone, tone);
    EXPECT_EQ(g_oConfTone[0], 9);
    console();
    disconnect(0, 2, 1, room);
    disconnect(0, 2, 2, room);
    EXPECT_EQ(Conf_FindRoom(room), 0);
    EXPECT_EQ(g_uiConId[0], 0);
    EXPECT_THAT(console(), ::testing::HasSubstr("Voce_Create_Channel[0] : tone=9"));
    std::string st = sim_->ctl("state");
    EXPECT_NE(st.find("\"timeslot\": 0"), std::string::npos) << st;
    EXPECT_NE(st.find("\"tone\": {"), std::string::npos) << st;
    g_oConfTone[0] = 0;
}

TEST_F(VoiceConn, MulticastPagingMemberJoinsTheGroupWithItsRfc1112Mac)
{
    connect(3, Msg{.ip = "239.130.1.2", .mac = false});
    std::vector<Step> s = take();
    int grp = find(s, [](const Step& x) { return !x.dsp && x.cmd == IF_IOC_ADD_GROUP; });
    ASSERT_GE(grp, 0);
    const uint8_t want[6] = {0x01, 0x00, 0x5E, 0x02, 0x01, 0x02};
    EXPECT_EQ(0, std::memcmp(s[grp].as<if_ioc_group>().hw.addr, want, 6));
    int c23 = find(s, [](const Step& x) { return x.level == 1 && is_cmd(x, 23); });
    ASSERT_GE(c23, 0);
    EXPECT_EQ(s[c23].words[6], 0x025E);
    EXPECT_EQ(s[c23].words[7], 0x0201);
    EXPECT_GE(Find_Multicast_Paging(inet_addr("239.130.1.2")), 0);

    // 230.1.2.3 is a group too (224.0.0.0/4); 240.0.0.1 is not.
    connect(4, Msg{.ip = "230.1.2.3", .mac = false});
    EXPECT_EQ(count(take(), IF_IOC_ADD_GROUP), 1);
    connect(5, Msg{.ip = "240.0.0.1"});
    EXPECT_EQ(count(take(), IF_IOC_ADD_GROUP), 0);
    EXPECT_LT(Find_Multicast_Paging(inet_addr("240.0.0.1")), 0);
}

TEST_F(VoiceConn, MalformedConnectsChangeNothing)
{
    connect(2, Msg{.ip = nullptr});
    EXPECT_THAT(console(), ::testing::HasSubstr("Dev_Connect_Voice : IP Address missing"));
    for (auto [leg, dir] : {std::pair{0, 1}, {3, 1}, {1, 0}, {1, 3}, {255, 255}}) {
        connect(2, Msg{.leg = leg, .dir = dir});
        disconnect(2, leg, dir);
    }
    EXPECT_EQ(g_uiConId[2], -1);
    EXPECT_TRUE(take().empty());
    EXPECT_THAT(console(), ::testing::HasSubstr("out of range"));
    // A local call that names the port's own DSP port loops nothing.
    connect(2, Msg{.ip = "10.20.0.2", .rtpPort = 8010, .mac = false});
    EXPECT_EQ(g_iLoopPartner[2], -1);
    EXPECT_EQ(g_oLoopbackOn[2], 0);
    EXPECT_THAT(console(), ::testing::HasSubstr("no local port has"));
}

TEST_F(VoiceConn, PacketTimeFollowsTheSystemParametersForEveryCodec)
{
    struct Case {
        uint8_t port;
        int codec, ptime;
        uint16_t word4;
    } cases[] = {
        {1, 0, -1, 0x1431},     // G.711: the system packet time (20 ms)
        {2, 18, -1, 0x1431},    // G.729: the same system packet time
        {3, 4, -1, 0x1E31},     // codec 4: its own system packet time (30 ms)
        {4, 18, 40, 0x2831},    // PACKETIZATION wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        connect(c.port, Msg{.dir = 2, .codec = c.codec, .ptime = c.ptime});
        std::vector<Step> s = take();
        int c8 = find(s, [](const Step& x) { return is_cmd(x, 8); });
        int last = -1;
        for (int i = c8; i >= 0; i = find(s, [](const Step& x) { return is_cmd(x, 8); }, i + 1))
            last = i;
        ASSERT_GE(last, 0);
        EXPECT_EQ(s[last].words[4], c.word4);
        EXPECT_EQ(g_oPortCodec[c.port], c.codec);
    }
}

TEST_F(VoiceConn, TransmitWithoutAMacGoesToTheRouterWithinTheArpBudget)
{
    const uint8_t router[6] = {0x02, 0, 0, 0, 0, 0xFE};
    std::memcpy(g_oRouterMac, router, 6);
    g_dwNetMaskAddr = inet_addr("255.255.255.0");
    struct Case {
        const char* ip;
        bool arpTried;
    } cases[] = {{"10.30.0.5", false}, {"10.20.0.77", true}};
    uint8_t port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        auto t0 = std::chrono::steady_clock::now();
        connect(port, Msg{.ip = c.ip, .dir = 2, .mac = false});
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
        EXPECT_LT(ms, 400);
        std::vector<Step> s = take();
        int node = find(s, [](const Step& x) {
            return !x.dsp && x.cmd == IF_IOC_ADD_NODE && x.as<if_ioc_node>().dev == IF_DEV_NET;
        });
        ASSERT_GE(node, 0);
        EXPECT_EQ(0, std::memcmp(s[node].as<if_ioc_node>().dst_hw.addr, router, 6));
        std::string out = console();
        // Only a peer on the own subnet is asked for directly (no answer here).
        EXPECT_EQ(out.find(" Fail gethwaddress1") != std::string::npos, c.arpTried) << out;
        ++port;
    }
    g_dwNetMaskAddr = 0;
}

} // namespace
