// Relay, ESP, SRTP and cipher wrappers against the fastvo module loaded in
// process: a "/dev/vivizaz" driver hands every ioctl to the module's
// control device and keeps a copy of each record sent.
#include "gateway/tests/gw_fixture.h"

#include "gateway/hooks.h"
#include "gateway/regist.h"
#include "gateway/relay.h"
#include "gateway/tests/relay/fastvo_inproc.h"
#include "VOCE/common/voce/ut.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using fastvo_inproc::g_dev;
using Sent = fastvo_inproc::ModuleCmd;

// Commands sent since the last take(). The module callback appends to it, so a test that leaves
// records behind shifts the indexes and counts its next take() sees.
std::vector<Sent> g_sent;

// Passed to fastvo_inproc::load as its callback. Head queries are dropped, so the exact command
// counts asserted below cover the remaining commands only.
void record_sent(Sent&& s)
{
    if (s.cmd != IF_IOC_GET_HEAD)
        g_sent.push_back(std::move(s));
}

// Both addresses are in host byte order, the form the module's records hold. va_relaySetup takes
// its address and port in network order, hence the htonl and htons around its arguments, while
// va_espSetup and SRTP_LEG_PARAMS take these values as they are.
const uint32_t kOwn = 0x0a140002;   // 10.20.0.2, the fixture's own address
const uint32_t kPeer = 0x0a140063;  // 10.20.0.99
const uint8_t kPeerMac[6] = {0x02, 0, 0, 0, 0, 0x63};

class Relay : public GwTest {
protected:
    // The module must be loaded before dev_open, and the descriptor and relay defaults must be in
    // place before va_relayInit. Clearing the log just before that call makes the range command
    // the first entry of init_.
    void SetUp() override
    {
        GwTest::SetUp();
        // A skip or a fatal failure inside a called function ends only that function, so both have
        // to be tested here before going on.
        if (IsSkipped())
            return;
        fastvo_inproc::load(record_sent);
        if (HasFatalFailure())
            return;
        g_iFastvoFd = dev_open(FASTVO_DEV_PATH, O_RDWR | O_NONBLOCK);
        ASSERT_GE(g_iFastvoFd, 0);
        fastvo_inproc::relay_defaults();
        g_sent.clear();
        ASSERT_EQ(va_relayInit(g_oPortCount), 0);
        init_ = take();
        console();
    }

    // googletest runs this even when SetUp stopped early, so g_dev tells whether there is a module
    // to clean up. The relay ports are closed while the module is still loaded.
    void TearDown() override
    {
        if (g_dev) {
            fastvo_inproc::close_relay_ports();
            fastvo_inproc::unload();
        }
        GwTest::TearDown();
    }

    std::vector<Sent> init_;  // what start-up sent

    // Swapping with an empty vector hands over the records and resets the log in one step, so each
    // call returns just what was sent since the one before.
    static std::vector<Sent> take()
    {
        std::vector<Sent> r;
        r.swap(g_sent);
        return r;
    }

    // Asks the module itself which head a descriptor carries, bypassing the gateway's own tables.
    // A negative result is the ioctl's error; otherwise it is the head type, 32 for RTP and 48 for
    // RTCP.
    static long head_type(int32_t fd, uint32_t addr, uint16_t port)
    {
        if_ioc_gethead r{};
        r.fd = fd;
        r.addr = addr;
        r.port = port;
        long rc = kh_chrdev_ioctl(g_dev, IF_IOC_GET_HEAD, reinterpret_cast<unsigned long>(&r));
        return rc < 0 ? rc : r.type;
    }

    // Serves as a probe for a node, but a destructive one: 0 means the node was there and is now
    // deleted, -71 means no such node. The gateway's tables do not learn of the deletion.
    static long module_del_node(int32_t fd, uint32_t addr, uint16_t port)
    {
        if_ioc_delnode r{};
        r.fd = fd;
        r.dst_addr = addr;
        r.dst_port = port;
        return kh_chrdev_ioctl(g_dev, IF_IOC_DEL_NODE, reinterpret_cast<unsigned long>(&r));
    }
};

TEST_F(Relay, AddressingPlanAndStartUpRangesAndHeads)
{
    // Each port owns four consecutive numbers: RTP and RTCP of leg 1, then of leg 2. Port 3, leg 2
    // on the DSP side is 8002 + 3 * 4 + 2 = 8016, with RTCP one higher; the relay side counts the
    // same way from 50000.
    EXPECT_EQ(va_dspPort(3, 2, false), 8016);
    EXPECT_EQ(va_dspPort(3, 2, true), 8017);
    EXPECT_EQ(va_relayPort(3, 2, false), 50014);
    EXPECT_EQ(va_relayPort(3, 2, true), 50015);

    // The module holds port 3's heads.
    const RELAY_PORT& rp = g_astRelayPort[3];
    EXPECT_EQ(head_type(rp.relay[va_stream(2, false)].fd, 0, 0), 32);
    EXPECT_EQ(head_type(rp.leg[va_stream(2, true)].fd, 0, 0), 48);

    // Ranges as sent at start-up (8 slots), then for 32 slots (the module
    // refuses a second set; the record is what counts).
    for (int n : {8, 32}) {
        std::vector<Sent> s = init_;
        if (n == 32) {
            g_oPortCount = 32;
            va_relayInit(32);
            s = take();
            // Restored ahead of the assertions, because a failing ASSERT leaves the test at once
            // and would skip it.
            g_oPortCount = 8;
        }
        ASSERT_FALSE(s.empty());
        ASSERT_EQ(s[0].cmd, static_cast<unsigned long>(IF_IOC_SET_RANGES));
        // Has to be fatal: the memcpy below reads from offset 4 and would run past the end of a
        // shorter record.
        ASSERT_EQ(s[0].rec.size(), 28u);
        if_ioc_range r[2];
        std::memcpy(r, s[0].rec.data() + 4, sizeof r);
        EXPECT_EQ(r[0].addr, va_relayLocalAddr);
        EXPECT_EQ(r[0].first, 50000);
        // Four ports per slot, last one inclusive: 8 slots end at 50000 + 32 - 1 = 50031, and 32
        // slots at 50000 + 128 - 1 = 50127.
        EXPECT_EQ(r[0].last, n == 8 ? 50031 : 50127);
        EXPECT_EQ(r[1].addr, kOwn);
        EXPECT_EQ(r[1].first, 8002);
        EXPECT_EQ(r[1].last, n == 8 ? 8033 : 8129);
        // One range command, then eight heads per slot (two legs, RTP and RTCP, relay and DSP
        // side): 65 commands for 8 slots, 257 for 32.
        EXPECT_EQ(s.size(), 1u + 8u * static_cast<size_t>(n));
        // Port 0: relay side RTP1, RTCP1, RTP2, RTCP2, then the DSP side.
        const uint16_t kPorts[8] = {50000, 50001, 50002, 50003, 8002, 8003, 8004, 8005};
        for (int i = 0; i < 8; ++i) {
            auto h = s[1 + i].as<if_ioc_head>();
            EXPECT_EQ(h.port, kPorts[i]) << i;
            EXPECT_EQ(h.type, (i % 2) ? 48u : 32u) << i;
            EXPECT_EQ(h.hw.len, 6);
            EXPECT_EQ(h.hw.addr[5], 1);
            if (n == 8) {
                EXPECT_EQ(s[1 + i].result, 0) << i;
            }
        }
    }
    // A descriptor of -1 marks a port that belongs to no multicast group.
    for (int p = 0; p < 8; ++p)
        EXPECT_EQ(g_astRemoteSock[p].fd, -1);
}

TEST_F(Relay, SidesSetUpRepeatedAndTornDown)
{
    const uint8_t port = 3;
    RELAY_PORT& rp = g_astRelayPort[port];
    // The last three arguments are leg, direction (1 receive, 2 transmit) and set-up (1) or
    // removal (0).
    va_relaySetup(port, htonl(kPeer), htons(30000), kPeerMac, 2, 1, 1);
    std::vector<Sent> s = take();
    ASSERT_EQ(s.size(), 2u);  // RTP and RTCP receive nodes
    auto rx = s[0].as<if_ioc_node>();
    // Nodes are crosswise: the one towards the DSP hangs on the leg's descriptor and sends from
    // the relay port, while the one towards the peer, checked further down, hangs on the relay
    // descriptor and sends from the DSP-side port.
    EXPECT_EQ(rx.fd, rp.leg[va_stream(2, false)].fd);
    EXPECT_EQ(rx.mode, 0u);
    EXPECT_EQ(rx.src_addr, va_relayLocalAddr);
    EXPECT_EQ(rx.src_port, 50014);
    EXPECT_EQ(rx.dst_addr, kOwn);
    EXPECT_EQ(rx.dst_port, 8016);
    EXPECT_EQ(0, std::memcmp(rx.dst_hw.addr, g_oMacAddress, 6));
    EXPECT_EQ(rx.dev, static_cast<uint32_t>(IF_DEV_DSP));
    EXPECT_EQ(rx.tos, 184);
    EXPECT_EQ(rx.ttl, 128);
    EXPECT_EQ(s[0].result, 0);
    auto rxc = s[1].as<if_ioc_node>();
    EXPECT_EQ(rxc.mode, static_cast<uint32_t>(IF_MODE_RTCP));
    EXPECT_EQ(rxc.src_port, 50015);
    EXPECT_EQ(rxc.dst_port, 8017);

    va_relaySetup(port, htonl(kPeer), htons(30000), kPeerMac, 2, 2, 1);
    s = take();
    ASSERT_EQ(s.size(), 2u);
    auto tx = s[0].as<if_ioc_node>();
    EXPECT_EQ(tx.fd, rp.relay[va_stream(2, false)].fd);
    EXPECT_EQ(tx.src_addr, kOwn);
    EXPECT_EQ(tx.src_port, 8016);
    EXPECT_EQ(tx.dst_addr, kPeer);
    EXPECT_EQ(tx.dst_port, 30000);
    EXPECT_EQ(0, std::memcmp(tx.dst_hw.addr, kPeerMac, 6));
    EXPECT_EQ(tx.dev, static_cast<uint32_t>(IF_DEV_NET));
    EXPECT_EQ(s[1].as<if_ioc_node>().dst_port, 30001);
    // sides is a bit mask of the directions in place, receive 1 and transmit 2, so 3 means both.
    EXPECT_EQ(rp.leg[va_stream(2, false)].sides, 3u);

    // The same side again with a new peer: the old node goes first.
    va_relaySetup(port, htonl(kPeer + 1), htons(40000), kPeerMac, 2, 2, 1);
    s = take();
    // Two deletions for the old RTP and RTCP nodes, then two additions. Without the deletions the
    // relay would go on sending to the old peer as well.
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].cmd, static_cast<unsigned long>(IF_IOC_DEL_NODE));
    EXPECT_EQ(s[0].as<if_ioc_delnode>().dst_port, 30000);
    EXPECT_EQ(s[0].result, 0);
    EXPECT_EQ(s[1].as<if_ioc_delnode>().dst_port, 30001);
    EXPECT_EQ(s[2].as<if_ioc_node>().dst_port, 40000);
    int32_t relayFd = rp.relay[va_stream(2, false)].fd;
    EXPECT_EQ(module_del_node(relayFd, kPeer, 30000), -71);  // exactly one node left
    EXPECT_EQ(module_del_node(relayFd, kPeer + 1, 40000), 0);
    // The probe above took the node out of the module only. This set-up restores it so that the
    // removals below can succeed, and its own commands are thrown away.
    va_relaySetup(port, htonl(kPeer + 1), htons(40000), kPeerMac, 2, 2, 1);  // put it back
    take();

    // A removal is given no peer, yet its deletions must match the installed nodes, so the
    // endpoints have to come from what the gateway stored at set-up.
    va_relaySetup(port, 0, 0, nullptr, 2, 2, 0);
    va_relaySetup(port, 0, 0, nullptr, 2, 1, 0);
    s = take();
    ASSERT_EQ(s.size(), 4u);
    for (const Sent& d : s) {
        EXPECT_EQ(d.cmd, static_cast<unsigned long>(IF_IOC_DEL_NODE));
        EXPECT_EQ(d.result, 0);
    }
    EXPECT_EQ(rp.leg[va_stream(2, false)].sides, 0u);
    EXPECT_EQ(module_del_node(relayFd, kPeer + 1, 40000), -71);
}

TEST_F(Relay, UnsetEndpointsAddNoNode)
{
    RELAY_PORT& rp = g_astRelayPort[1];
    EXPECT_EQ(va_relayAddDsp(&rp.leg[0], &rp.relay[0], 0, 0, 0), -1);
    EXPECT_EQ(va_relayAddRemote(&rp.leg[0], &rp.relay[0], 0, 0, 0), -1);
    // Both calls fail before any command is issued, so no half-filled node reaches the module.
    EXPECT_TRUE(take().empty());
    EXPECT_THAT(console(), ::testing::HasSubstr("[VP] va_relayAddDsp : fd="));
}

TEST_F(Relay, PortsOnOneGroupShareItsDescriptor)
{
    const uint32_t group = htonl(0xef010101);  // 239.1.1.1
    const uint8_t gmac[6] = {0x01, 0x00, 0x5e, 0x01, 0x01, 0x01};
    // Same group and port for two gateway ports: the second open reuses the first one's
    // descriptor, and the group must outlive whichever port closes first.
    ASSERT_EQ(va_remoteOpen(1, group, htons(6000), gmac, 1, 0), 0);
    ASSERT_EQ(va_remoteOpen(2, group, htons(6000), gmac, 1, 0), 0);
    int32_t fd = g_astRemoteSock[1].fd;
    EXPECT_GE(fd, 0);
    EXPECT_EQ(g_astRemoteSock[2].fd, fd);
    std::vector<Sent> s = take();
    ASSERT_EQ(s.size(), 2u);
    auto g = s[0].as<if_ioc_group>();
    EXPECT_EQ(g.type, 0u);
    EXPECT_EQ(g.addr, 0xef010101u);
    EXPECT_EQ(g.port, 6000);
    EXPECT_EQ(s[0].result, 0);

    // A receiving leg of a grouped port: one RTP node on the group head.
    va_relaySetup(1, 0, 0, nullptr, 1, 1, 1);
    s = take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].as<if_ioc_node>().fd, fd);
    EXPECT_EQ(s[0].as<if_ioc_node>().dst_port, 8006);
    EXPECT_EQ(s[0].result, 0);

    EXPECT_EQ(va_remoteClose(1), 0);  // port 2 keeps the group
    EXPECT_TRUE(take().empty());
    // F_GETFD succeeds only on an open descriptor, so it shows here that port 1's close left the
    // shared one open, and below that the last close released it.
    EXPECT_GE(::fcntl(fd, F_GETFD), 0);
    EXPECT_EQ(g_astRemoteSock[1].fd, -1);
    EXPECT_EQ(va_remoteClose(2), 0);
    s = take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].cmd, static_cast<unsigned long>(IF_IOC_DEL_GROUP));
    EXPECT_EQ(s[0].result, 0);
    EXPECT_LT(::fcntl(fd, F_GETFD), 0);

    // A sending leg: generation and loop, towards the leg's DSP-side port.
    ASSERT_EQ(va_remoteOpen(4, group, htons(6002), gmac, 2, 1), 0);
    auto sg = take().at(0).as<if_ioc_group>();
    EXPECT_EQ(sg.type, 12u);
    EXPECT_EQ(sg.gen_addr, kOwn);
    // Leg 2 of port 4: 8004 is port 0's leg 2 number, plus 4 ports * 4 = 16, giving 8020. The
    // deletion must repeat this port and the type.
    EXPECT_EQ(sg.gen_port, 8004 + 16);
    EXPECT_EQ(0, std::memcmp(sg.gen_hw.addr, g_oMacAddress, 6));
    EXPECT_EQ(va_remoteClose(4), 0);
    auto dg = take().at(0);
    EXPECT_EQ(dg.as<if_ioc_delgroup>().type, 12u);
    EXPECT_EQ(dg.as<if_ioc_delgroup>().gen_port, 8020);
    EXPECT_EQ(dg.result, 0);
}

TEST_F(Relay, EspInstallAndRemoveForBothDirections)
{
    UT_SetDebugLevel(7, 1);  // their failures are traced at level 1
    const uint8_t key[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24};
    // Direction 3 covers receive and transmit. Each direction needs one SA for RTP and one for
    // RTCP on the next port, hence four requests, receive first.
    va_espSetup(2, 0, 3, kPeer, 30000, 1, 0x1000, key, 0);
    std::vector<Sent> s = take();
    ASSERT_EQ(s.size(), 4u);
    const uint32_t flags[4] = {0, 0, ESP_REQ_TX, ESP_REQ_TX};
    const uint16_t ports[4] = {30000, 30001, 30000, 30001};
    for (int i = 0; i < 4; ++i) {
        auto r = s[i].as<esp_sa_req>();
        EXPECT_EQ(r.flags, flags[i]) << i;
        EXPECT_EQ(r.port, ports[i]) << i;
        EXPECT_EQ(r.addr, kPeer);
        EXPECT_EQ(r.spi, 0x1000u);
        EXPECT_EQ(r.alg, static_cast<uint32_t>(CRYPTO_ALG_DES | CRYPTO_ALG_CBC));
        // Mode 1 is single DES and uses only the first 8 of the 24 key bytes; mode 2 further down
        // is triple DES and uses them all.
        EXPECT_EQ(r.keylen, 8u);
        EXPECT_EQ(r.ivlen, 8u);
        EXPECT_EQ(r.authkeylen, 0u);
        EXPECT_EQ(0, std::memcmp(r.key, key, 8));
        EXPECT_EQ(s[i].result, 0) << i;
    }
    EXPECT_EQ(g_astEspRxSa[2][0].spi, 0x1000u);
    EXPECT_EQ(g_astEspTxSa[2][0].port, 30000);

    va_espSetup(2, 0, 3, 0, 0, 0, 0, nullptr, 0);  // remove both
    s = take();
    ASSERT_EQ(s.size(), 4u);
    for (const Sent& d : s) {
        // Algorithm 0 in a request means removal.
        EXPECT_EQ(d.as<esp_sa_req>().alg, 0u);
        EXPECT_EQ(d.result, 0);
    }
    EXPECT_EQ(g_astEspRxSa[2][0].spi, 0u);
    EXPECT_EQ(g_astEspTxSa[2][0].spi, 0u);
    // An SPI of 0 marks an empty table entry, which is how a repeated removal knows there is
    // nothing to send.
    va_espSetup(2, 0, 3, 0, 0, 0, 0, nullptr, 0);  // nothing installed: no command
    EXPECT_TRUE(take().empty());

    // Triple DES, UDP-encapsulated, RX only.
    va_espSetup(5, 1, 1, kPeer, 4500, 2, 0x2000, key, 8);
    s = take();
    ASSERT_EQ(s.size(), 2u);
    auto r = s[0].as<esp_sa_req>();
    EXPECT_EQ(r.flags, static_cast<uint32_t>(ESP_REQ_UDPENCAP));
    EXPECT_EQ(r.alg, static_cast<uint32_t>(CRYPTO_ALG_3DES | CRYPTO_ALG_CBC));
    EXPECT_EQ(r.keylen, 24u);
    EXPECT_EQ(g_astEspRxSa[5][1].spi, 0x2000u);

    // A TX SA that needs a learned address its RX SA lacks: refused, not stored.
    va_espSetup(6, 0, 2, 0, 0, 1, 0x3000, key, 0);
    s = take();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NE(s[0].as<esp_sa_req>().flags & ESP_REQ_NAT, 0u);
    EXPECT_LT(s[1].result, 0);
    EXPECT_EQ(g_astEspTxSa[6][0].spi, 0u);
    EXPECT_THAT(console(), ::testing::HasSubstr("TX Add Error = "));
}

TEST_F(Relay, SrtpSessionsAddRemoveAndRefusals)
{
    UT_SetDebugLevel(7, 1);
    SRTP_LEG_PARAMS p{};
    p.port = 4;
    p.addr = kPeer;
    p.udpPort = 30000;
    // All ones stands for no particular SSRC, as does the 0 used for the removal below; a value
    // such as 0x1234 sets SRTP_REQ_SSRC instead.
    p.ssrc = 0xFFFFFFFF;
    // Twenty rising bytes show where the copies stop: the key ends at index 15 with value 16, the
    // salt at index 13 with value 14, and the bytes after them stay zero.
    for (int i = 0; i < 20; ++i)
        p.key[i] = p.salt[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(vm_CallSrtpSetup(&p, 1, 1, 1), 0);
    std::vector<Sent> s = take();
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].rec.size(), 124u);
    EXPECT_EQ(s[0].as<srtp_session_req>().flags, 0u);  // RX, not bound to an SSRC
    EXPECT_EQ((std::vector<uint8_t>(s[0].rec.begin() + 12, s[0].rec.begin() + 18)),
              (std::vector<uint8_t>{0x0B, 0x20, 0x38, 0x50, 0xC0, 0x0D}));
    EXPECT_EQ(s[0].as<srtp_session_req>().window, 128);
    EXPECT_EQ(s[0].as<srtp_session_req>().key[15], 16);
    EXPECT_EQ(s[0].as<srtp_session_req>().key[16], 0);
    EXPECT_EQ(s[0].as<srtp_session_req>().salt[13], 14);
    EXPECT_EQ(s[0].as<srtp_session_req>().salt[14], 0);
    // UseFlag collects the installed directions, 1 for receive and 2 for transmit.
    EXPECT_EQ(SavedSrtp[4][0].UseFlag, 1u);
    EXPECT_NE(console().find("[SRTP] (4/1) : RX, ADD, ip=a140063, rport=30000, ssrc=ffffffff, errRtp=0"),
              std::string::npos);

    // The wrapper returns -2 for any refusal by the module; the module's own code, -604 here,
    // appears only in the trace.
    EXPECT_EQ(vm_CallSrtpSetup(&p, 1, 1, 1), -2);  // the module has it already
    EXPECT_THAT(console(), ::testing::HasSubstr("errRtp = -604\n"));

    p.ssrc = 0;
    EXPECT_EQ(vm_CallSrtpSetup(&p, 1, 1, 0), 0);  // removes the unbound session
    s = take();
    // The refused repeat was recorded too, so the removal is the last entry rather than the first.
    // A policy of 0 marks it as a removal.
    EXPECT_EQ(s.back().as<srtp_session_req>().flags, 0u);
    EXPECT_EQ(s.back().as<srtp_session_req>().policy, 0u);
    EXPECT_EQ(SavedSrtp[4][0].UseFlag, 0u);

    p.ssrc = 0x1234;
    EXPECT_EQ(vm_ConfSrtpSetup(&p, 2, 2, 1), 0);
    EXPECT_EQ(take().back().as<srtp_session_req>().flags,
              static_cast<uint32_t>(SRTP_REQ_TX | SRTP_REQ_SSRC));
    EXPECT_EQ(SavedConfSrtp[4][1].UseFlag, 2u);
    EXPECT_EQ(SavedConfSrtp[4][1].txSsrc, 0x1234u);
    EXPECT_NE(console().find("IN vm_ConfSrtpSetup SavedConfSrtp[4].UseFlag = 0/2\n"),
              std::string::npos);

    // Each row breaks one limit: channel 32 is the first past the end, direction 3 is not accepted
    // here, and legs are 1 or 2. In the third row the leg is at fault although the trace prints
    // only channel and direction.
    struct Bad {
        uint8_t port;
        int leg, dir;
        bool conf;
        const char* trace;
    } bad[] = {
        {32, 1, 1, false, "Invalid channel(32) or Dir(1)\n"},
        {1, 1, 3, false, "Invalid channel(1) or Dir(3)\n"},
        {1, 0, 1, false, "Invalid channel(1) or Dir(1)\n"},
        {1, 3, 1, true, "Invalid channel(1) or Dir(1) or ConnectPort(3)\n"},
    };
    for (const Bad& b : bad) {
        p.port = b.port;
        EXPECT_EQ(b.conf ? vm_ConfSrtpSetup(&p, b.leg, b.dir, 1) : vm_CallSrtpSetup(&p, b.leg, b.dir, 1),
                  -99);
        EXPECT_THAT(console(), ::testing::HasSubstr(b.trace)) << b.trace;
    }
    // The argument checks come before the ioctl, so refused calls leave no record.
    EXPECT_TRUE(take().empty());
}

TEST_F(Relay, CipherRequestsRoundTrip)
{
    uint8_t key[32], iv[8] = {9, 8, 7, 6, 5, 4, 3, 2}, in[64], out[64];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(0x40 + i);
    for (int i = 0; i < 64; ++i)
        in[i] = static_cast<uint8_t>(i * 7);
    // Algorithm 3 selects AES with the first 16 key bytes, and the last argument chooses
    // encryption (op 17) or decryption (op 18).
    ASSERT_EQ(va_cryptoRun(in, out, 64, key, iv, 3, 1), 0);
    auto r = take().at(0).as<crypto_run_req>();
    EXPECT_EQ(r.op, 17u);
    EXPECT_EQ(r.alg, static_cast<uint32_t>(CRYPTO_ALG_AES | CRYPTO_ALG_CBC));
    EXPECT_EQ(r.keylen, 16u);
    EXPECT_EQ(r.ivlen, 8u);

    EXPECT_NE(0, std::memcmp(out, in, 64));
    uint8_t back[64];
    ASSERT_EQ(va_cryptoRun(out, back, 64, key, iv, 3, 0), 0);
    EXPECT_EQ(0, std::memcmp(back, in, 64));
    take();

    // Decrypt in place gives the text back (DES here).
    uint8_t buf[64];
    std::memcpy(buf, in, 64);
    // Source and destination are the same buffer, so the result must not depend on input that has
    // already been overwritten.
    ASSERT_EQ(va_cryptoRun(buf, buf, 64, key, iv, 1, 1), 0);
    EXPECT_NE(0, std::memcmp(buf, in, 64));
    ASSERT_EQ(va_cryptoRun(buf, buf, 64, key, iv, 1, 0), 0);
    EXPECT_EQ(0, std::memcmp(buf, in, 64));
    EXPECT_EQ(take().back().as<crypto_run_req>().op, 18u);

    for (int alg : {0, 6})
        EXPECT_EQ(va_cryptoRun(in, out, 64, key, iv, alg, 1), -1);
    // One byte over the limit, to test the bound exactly.
    static uint8_t big[CRYPTO_DATA_MAX + 1];
    EXPECT_EQ(va_cryptoRun(big, big, CRYPTO_DATA_MAX + 1, key, iv, 1, 1), -1);
    EXPECT_TRUE(take().empty());
}

TEST_F(Relay, WithoutTheDeviceEveryCommandFailsQuietly)
{
    // With the descriptor at -1 each ioctl fails before reaching the module, so the log must stay
    // empty and no table may record a set-up as done.
    dev_close(g_iFastvoFd);
    g_iFastvoFd = -1;
    va_relaySetup(1, htonl(kPeer), htons(30000), kPeerMac, 1, 2, 1);
    va_espSetup(1, 0, 3, kPeer, 30000, 1, 0x10, nullptr, 0);
    EXPECT_EQ(g_astEspRxSa[1][0].spi, 0u);
    SRTP_LEG_PARAMS p{};
    p.port = 1;
    p.addr = kPeer;
    p.udpPort = 30000;
    EXPECT_EQ(vm_CallSrtpSetup(&p, 1, 2, 1), -2);
    EXPECT_NE(va_relayResetNodes(), 0);
    EXPECT_NE(va_espFlush(), 0);
    EXPECT_TRUE(take().empty());
    // Opened again so that TearDown closes the relay ports with a working device.
    g_iFastvoFd = dev_open(FASTVO_DEV_PATH, O_RDWR);
}

} // namespace
