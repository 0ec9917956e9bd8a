#include "gw_fixture.h"
#include "gw_state.h"

#include "platform/reboot.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"

#include <arpa/inet.h>
#include <sched.h>
#include <cstring>

namespace {

// The process's own empty network namespace: routes, sockets and interface
// requests of the code under test never reach this machine's interfaces.
bool private_netns()
{
    static const bool ok = ::unshare(CLONE_NEWNET) == 0 ||
                           ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
    return ok;
}

} // namespace

std::vector<PassThruSent> g_passthru;

std::vector<uint16_t> passthru_words(const DTL_Msg* m)
{
    std::vector<uint16_t> w((m->uFifoLength + 1) / 2);
    std::memcpy(w.data(), m->pFifo, m->uFifoLength);
    return w;
}

VOCE_Status record_passthru(uint32_t id, uint8_t level, DTL_Msg* m)
{
    g_passthru.push_back({id, level, passthru_words(m)});
    return VOCE_OK;
}

void GwTest::SetUp()
{
    if (!private_netns())
        GTEST_SKIP() << "no private network namespace (needs root or user namespaces)";
    static bool s_ut = UT_Init() == 0;
    (void)s_ut;
    plat_reboot_set_hook([](const char* why) { throw Rebooted{why}; });
    // The queues are made under this test's root and go with it.
    ptMsgQInit();
    txReader_ = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, 1, 0);
    ASSERT_NE(txReader_, PT_MSGQ_INVALID) << "the transmit queue has a reader already";
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] =
        static_cast<int>(ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, 2, 0));
    CONS_OutInit();
    CONS_OutCreate(0, 0, 64 * 1024, 0);
    ConfigParamInit();
    gw_reset_state();
    UT_SetDebugLevel(7, 6);
    board(12);
    sent();
    console();
}

void GwTest::TearDown()
{
    sent();
    plat_reboot_set_hook(nullptr);
}

void PassThruTest::SetUp()
{
    GwTest::SetUp();
    saved_ = g_pfnPassThruSend;
    if (IsSkipped())
        return;
    g_pfnPassThruSend = record_passthru;
    g_passthru.clear();
    g_VoceDbgLevel[UT_MOD_APP] = 1;
}

void PassThruTest::TearDown()
{
    g_pfnPassThruSend = saved_;
    g_VoceDbgLevel[UT_MOD_APP] = 6;
    for (int p = 0; p < 32; ++p)
        g_uiConId[p] = -1;
    GwTest::TearDown();
}

void GwTest::board(uint8_t typeByte)
{
    gw_set_board(typeByte);
}

std::vector<uint8_t> GwTest::msg(const uint8_t callId[4], uint8_t type,
                                 const std::vector<uint8_t>& body, uint8_t hdr4)
{
    std::vector<uint8_t> m(callId, callId + 4);
    m.push_back(hdr4);
    m.push_back(2);
    m.push_back(type);
    m.push_back(static_cast<uint8_t>(body.size() >> 8));
    m.push_back(static_cast<uint8_t>(body.size()));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

std::vector<uint8_t> GwTest::queued(const std::vector<uint8_t>& cslnk, const char* src)
{
    uint8_t d1[10];
    uint32_t ip = ntohl(inet_addr(src));
    uint16_t port = 5588;
    d1[0] = 2, d1[1] = 4;
    std::memcpy(d1 + 2, &ip, 4);
    d1[6] = 7, d1[7] = 2;
    std::memcpy(d1 + 8, &port, 2);
    std::vector<uint8_t> q(1024);
    int bl = ptMsgPutTwoPart(q.data(), 2, d1, sizeof d1, cslnk.data(),
                             static_cast<uint16_t>(cslnk.size()));
    ptMsgSetHeader(q.data(), 5, 4, static_cast<uint16_t>(bl));
    q.resize(4 + static_cast<size_t>(bl));
    return q;
}

void GwTest::deliver(const std::vector<uint8_t>& cslnk, const char* src)
{
    std::vector<uint8_t> q = queued(cslnk, src);
    Process_CSLNK_Msg(q.data(), q.size());
}

std::vector<SentMsg> GwTest::sent()
{
    std::vector<SentMsg> out;
    uint8_t buf[1024];
    for (;;) {
        int n = ptMsgQReceive(txReader_, buf, sizeof buf);
        if (n <= 0)
            break;
        SentMsg m;
        m.category = buf[1];
        const uint8_t *d1, *d2;
        uint16_t l1, l2;
        if (ptMsgGetTwoPartChecked(buf, n, &m.code, &d1, &l1, &d2, &l2) != 0)
            continue;
        if (d1)
            m.dest.assign(d1, d1 + l1);
        if (d2)
            m.cslnk.assign(d2, d2 + l2);
        out.push_back(m);
    }
    return out;
}

std::string GwTest::console()
{
    std::string out;
    uint8_t buf[CONS_MSG_MAX + 1];
    for (;;) {
        int n = CONS_OutRead(0, buf);
        if (n <= 0)
            break;
        out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

std::string GwTest::key(const char* name)
{
    char buf[128];
    if (ConfigGetParam(name, buf, sizeof buf) != CONFIG_OK)
        return "<missing>";
    return buf;
}

std::vector<uint8_t> ie_value(const std::vector<uint8_t>& body, uint8_t code, bool* found)
{
    size_t off = 0;
    while (off + 2 <= body.size()) {
        uint8_t c = body[off], l = body[off + 1];
        if (off + 2 + l > body.size())
            break;
        if (c == code) {
            if (found)
                *found = true;
            return std::vector<uint8_t>(body.begin() + static_cast<long>(off) + 2,
                                        body.begin() + static_cast<long>(off) + 2 + l);
        }
        off += 2u + l;
    }
    if (found)
        *found = false;
    return {};
}

std::vector<uint8_t> ie_codes(const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> codes;
    size_t off = 0;
    while (off + 2 <= body.size()) {
        codes.push_back(body[off]);
        off += 2u + body[off + 1];
    }
    return codes;
}
