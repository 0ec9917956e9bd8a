// libFuzzer target for the CSLNK handlers behind the main tick's dispatch.
//
// Input: byte 0 holds flags (bits 0-1: board type KEMA8 (0), the four-port
// board (1) or another (2, 3); bit 2: the board is registered; bit 3: the
// messages come from another address than the call server's); the rest
// is a sequence of records {length (2 bytes, big-endian), CSLNK message},
// the length cut to what is left. Each message is queued as the link
// delivers it (address elements of its source, category 4, code 2) and
// handed to Process_CSLNK_Msg as the main tick does, with the board state
// the gateway tests' fixture sets up, in a private network namespace: no
// DSP, no call server, sends go to the link's transmit queue, which is
// emptied after each message. A reboot the handlers ask for ends the
// input. The download tasks an upgrade order starts are counted, not run:
// they live far longer than an input (their retry pauses) and reach a
// server, which is not what this target fuzzes. AddressSanitizer reports
// any access out of bounds; a message queued for the link that disagrees
// with its own header aborts.
#include "gateway/board.h"
#include "gateway/boardmsg.h"
#include "gateway/cslnk.h"
#include "gateway/netcfg.h"
#include "gateway/regist.h"
#include "gateway/startup.h"
#include "gateway/callctl.h"
#include "gateway/confroom.h"
#include "gateway/voiceconn.h"
#include "gateway/tests/gw_state.h"
#include "link/pt_msgq.h"
#include "platform/reboot.h"
#include "platform/testing/board_root.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "web/download.h"
#include "web/ftpclient.h"
#include "VOCE/common/voce/ut.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>
#include <vector>

// The upgrade order's tasks, in place of the download clients'.
void* TftpUpgradeTask(void*)
{
    UpgradeTaskEnd();
    return nullptr;
}

int FtpClientCreate()
{
    return 0;
}

namespace {

struct Rebooted {};

uint32_t g_txReader = PT_MSGQ_INVALID;

bool setup()
{
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "cslnk-handlers-fuzz: no private network namespace\n");
        return false;
    }
    process_board_root();
    UT_Init();
    plat_reboot_set_hook([](const char*) { throw Rebooted{}; });
    ptMsgQInit();
    g_txReader = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_READ_NB, 0);
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] =
        static_cast<int>(ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_WRITE, 0));
    CONS_OutInit();
    CONS_OutCreate(0, 0, 64 * 1024, 0);
    ConfigParamInit();
    UT_SetDebugLevel(7, 6);
    return g_txReader != PT_MSGQ_INVALID;
}

// The board state of the gateway tests' fixture.
void reset(uint8_t flags)
{
    gw_reset_state();
    g_oRegistered = (flags & 4) ? 1 : 0;
    static const uint8_t kType[4] = {12, 11, 0, 0};
    gw_set_board(kType[flags & 3]);
}

void drain()
{
    uint8_t buf[PT_MSG_MAX];
    int n;
    while ((n = ptMsgQReceive(g_txReader, buf, sizeof buf)) > 0) {
        uint16_t body = static_cast<uint16_t>(buf[2] << 8 | buf[3]);
        if (4 + body != n ||
            ptMsgGetTwoPartChecked(buf, n, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
            std::abort();
    }
    static uint8_t text[CONS_MSG_MAX + 1];
    while (CONS_OutRead(0, text) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setup();
    if (!ready || size < 1)
        return 0;
    reset(data[0]);
    drain();
    uint32_t src = ntohl(inet_addr((data[0] & 8) ? "10.20.0.9" : "10.20.0.1"));
    uint8_t d1[10];
    ptAddrTlvPut(d1, src, 5588);
    size_t at = 1;
    try {
        while (size - at >= 2) {
            size_t len = static_cast<size_t>(data[at]) << 8 | data[at + 1];
            at += 2;
            if (len > size - at)
                len = size - at;
            if (len > PT_MSG_MAX - 4 - 12 - sizeof d1)
                len = PT_MSG_MAX - 4 - 12 - sizeof d1;
            uint8_t q[PT_MSG_MAX];
            int bl = ptMsgPutTwoPart(q, 2, d1, sizeof d1, data + at, static_cast<uint16_t>(len));
            ptMsgSetHeader(q, 5, 4, static_cast<uint16_t>(bl));
            at += len;
            // The exact received length, so a read past it is caught.
            std::vector<uint8_t> msg(q, q + 4 + bl);
            Process_CSLNK_Msg(msg.data(), msg.size());
            drain();
        }
    } catch (const Rebooted&) {
        drain();
    }
    // No task of this input outlives it.
    for (int i = 0; i < 1000 && Gw_UpgradeTaskRunning(); ++i)
        ::usleep(1000);
    if (Gw_UpgradeTaskRunning())
        std::abort();
    return 0;
}
