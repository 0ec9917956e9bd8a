// libFuzzer target for the link's receive path: validation, duplicate
// filter, acknowledgement and dispatch of one datagram.
//
// Byte 0 of the input: bit 0 makes the datagram arrive on the multicast
// socket, bit 1 seals it (length field, checksum and authentication code
// made right) so the dispatch behind the checks is reached. The rest is
// the datagram, at most 1020 bytes. What the receive path queues for the
// application is read back and must parse within its bytes.
#include "link/pt.h"
#include "link/pt_state.h"

#include "platform/board.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr uint32_t kTavo = 0x0A140001; // 10.20.0.1
uint32_t g_app = PT_MSGQ_INVALID;

void set_up()
{
    char dir[] = "/tmp/kema-rx-fuzz-XXXXXX";
    if (!::mkdtemp(dir))
        std::abort();
    plat_set_root(dir);
    g_ptStack.ownIPv4 = 0x0A140002;
    g_ptStack.callServerIPv4 = 0;
    ptMsgQInit();
    ptTimerInit();
    ptTxStoreInit();
    ptRxDupInit();
    g_app = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_READ_NB, 0);
    ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_READ_NB, 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 1)
        return 0;
    const bool mc = data[0] & 1, seal = data[0] & 2;
    std::vector<uint8_t> d(data + 1, data + size);
    if (seal && d.size() >= PT_PKT_HDR_LEN && d.size() <= PT_PKT_MAX) {
        uint16_t plen = static_cast<uint16_t>(d.size() - PT_PKT_HDR_LEN);
        d[4] = static_cast<uint8_t>(plen >> 8);
        d[5] = static_cast<uint8_t>(plen);
        uint16_t c = ptPktChecksum(d.data());
        std::memcpy(d.data() + 10, &c, 2);
        uint32_t key = ptPktRxKey(d.data(), d.size(), htonl(kTavo));
        uint16_t a = ptPktAuthCode(d.data(), key, !(d[3] & PT_PKT_FLAG_AUTH_HDR));
        std::memcpy(d.data() + 12, &a, 2);
    }
    ptPktRxProcessForTest(d.data(), static_cast<int>(d.size()), kTavo, mc ? 6254 : 5588, mc);
    uint8_t buf[PT_MSG_MAX];
    for (int n; (n = ptMsgQReceive(g_app, buf, sizeof buf)) > 0;) {
        const uint8_t* d2 = nullptr;
        uint16_t l2 = 0;
        if (ptMsgGetTwoPartChecked(buf, n, nullptr, nullptr, nullptr, &d2, &l2) == 0 && l2 && d2 + l2 > buf + n)
            std::abort();
    }
    return 0;
}
