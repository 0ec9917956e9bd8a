// libFuzzer target for the link's receive processing.
//
// Input: a sequence of records {flags, length (2 bytes, big-endian),
// datagram}, the length cut to what is left. Each datagram goes through the
// receive thread's processing as it came off a socket, in a private network
// namespace with the link's queues, store and timers set up as at bring-up
// (its sends find no socket and go nowhere). Flags: bit 0 writes the true
// payload length into the header, bit 1 the true checksum and
// authentication code (so validation passes and dispatch is reached), bit 2
// marks it as received on the multicast socket, bit 3 makes the call
// server (10.20.0.1) its source, else 10.20.0.<flags>; bit 4 pins the call
// server's address first. After each record the application's and the
// transmit queue are emptied and the link's clock moves on 700 ms, so
// retransmissions and give-ups run too. AddressSanitizer reports any access
// out of bounds; a queued message whose parts leave it aborts.
#include "link/pt.h"
#include "link/pt_pkt.h"
#include "link/pt_rx.h"
#include "link/pt_state.h"
#include "link/pt_store.h"
#include "link/pt_timer.h"
#include "platform/testing/board_root.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <vector>

namespace {

constexpr uint32_t kTavo = 0x0A140001; // 10.20.0.1
constexpr uint32_t kOwn = 0x0A140002;

uint32_t g_app = PT_MSGQ_INVALID, g_tx = PT_MSGQ_INVALID;

bool setup()
{
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "link-rx-fuzz: no private network namespace\n");
        return false;
    }
    process_board_root();
    g_ptStack.ownIPv4 = kOwn;
    static const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x07};
    std::memcpy(g_ptStack.ownMac, mac, 6);
    ptMsgQInit();
    ptTimerInit();
    ptTxStoreInit();
    ptRxDupInit();
    g_app = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_READ_NB, 0);
    g_tx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_READ, 1);
    return g_app != PT_MSGQ_INVALID && g_tx != PT_MSGQ_INVALID;
}

void drain(uint32_t h)
{
    uint8_t buf[PT_MSG_MAX];
    int n;
    while ((n = ptMsgQReceive(h, buf, sizeof buf)) > 0) {
        uint16_t body = static_cast<uint16_t>(buf[2] << 8 | buf[3]);
        if (n < 4 || 4 + body != n)
            std::abort(); // a queued message disagrees with its header
        if (buf[1] > 7 || body < 12)
            continue; // the words form and the like
        const uint8_t *d1, *d2;
        uint16_t l1, l2;
        if (ptMsgGetTwoPartChecked(buf, n, nullptr, &d1, &l1, &d2, &l2) == 0 &&
            16 + l1 + l2 > n)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setup();
    if (!ready)
        return 0;
    ptSetCallServerAddr(0);
    size_t at = 0;
    while (size - at >= 3) {
        uint8_t flags = data[at];
        size_t len = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (len > size - at)
            len = size - at;
        std::vector<uint8_t> d(data + at, data + at + len);
        at += len;
        uint32_t src = flags & 8 ? kTavo : (kTavo & 0xFFFFFF00u) | flags;
        if (flags & 16)
            ptSetCallServerAddr(kTavo);
        if (d.size() >= PT_PKT_HDR_LEN) {
            if (flags & 1) {
                size_t pl = d.size() - PT_PKT_HDR_LEN;
                d[4] = static_cast<uint8_t>(pl >> 8);
                d[5] = static_cast<uint8_t>(pl);
            }
            size_t pl = static_cast<size_t>(d[4]) << 8 | d[5];
            if ((flags & 2) && PT_PKT_HDR_LEN + pl <= d.size()) {
                uint16_t c = ptPktChecksum(d.data());
                std::memcpy(d.data() + 10, &c, 2);
                uint32_t key = ptPktRxKey(d.data(), d.size(), htonl(src));
                uint16_t a = ptPktAuthCode(d.data(), key, !(d[3] & PT_PKT_FLAG_AUTH_HDR));
                std::memcpy(d.data() + 12, &a, 2);
            }
        }
        ptPktRxProcessForTest(d.data(), static_cast<int>(d.size()), src,
                              flags & 4 ? PT_MCAST_PORT : PT_UNICAST_PORT, flags & 4);
        drain(g_app);
        drain(g_tx);
        ptTimerTestAdvance(700 * 1000);
        ptTimerExpire();
        drain(g_tx);
    }
    return 0;
}
