// Test fixture for the gateway: a private board root, the link's queues
// (the test reads what the gateway sends from the transmit queue) and a
// reboot hook that throws instead of ending the process.
#pragma once

#include "gateway/board.h"
#include "gateway/callctl.h"
#include "gateway/callerid.h"
#include "gateway/confroom.h"
#include "gateway/cslnk.h"
#include "gateway/dspchan.h"
#include "gateway/line.h"
#include "gateway/linehw.h"
#include "gateway/netcfg.h"
#include "gateway/nmsline.h"
#include "gateway/nmsstat.h"
#include "gateway/passthru.h"
#include "gateway/regist.h"
#include "gateway/startup.h"
#include "gateway/voiceconn.h"
#include "link/pt_msgq.h"
#include "platform/testing/board_root.h"

#include <cstdint>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

struct Rebooted {
    std::string why;
};

// One message the gateway queued for the link.
struct SentMsg {
    uint8_t category = 0;
    uint32_t code = 0;                  // 1 unicast, 3 multicast
    std::vector<uint8_t> dest;          // address elements
    std::vector<uint8_t> cslnk;         // the CSLNK message
    uint8_t type() const { return cslnk.size() > 6 ? cslnk[6] : 0xFF; }
    std::vector<uint8_t> body() const
    {
        return cslnk.size() > 9 ? std::vector<uint8_t>(cslnk.begin() + 9, cslnk.end())
                                : std::vector<uint8_t>();
    }
};

// One pass-through command as the gateway sent it: connection id, level
// and the command words (an odd last byte padded).
struct PassThruSent {
    uint32_t id;
    uint8_t level;
    std::vector<uint16_t> words;
};
std::vector<uint16_t> passthru_words(const DTL_Msg* m);
// A pass-through send that appends to g_passthru and succeeds.
VOCE_Status record_passthru(uint32_t id, uint8_t level, DTL_Msg* m);
extern std::vector<PassThruSent> g_passthru;

class GwTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets the board globals as start-up does for a board type.
    void board(uint8_t typeByte);
    // Queues a CSLNK message from `src` (dotted) as the link delivers it and
    // runs the dispatcher on it.
    void deliver(const std::vector<uint8_t>& cslnk, const char* src = "10.20.0.1");
    // Queue message bytes as the link would put them on the application queue.
    static std::vector<uint8_t> queued(const std::vector<uint8_t>& cslnk, const char* src);
    // Everything sent since the last call.
    std::vector<SentMsg> sent();
    // Console text printed since the last call.
    std::string console();

    static std::vector<uint8_t> msg(const uint8_t callId[4], uint8_t type,
                                    const std::vector<uint8_t>& body, uint8_t hdr4 = 0);
    std::string key(const char* name);

    TempBoardRoot root_;
    uint32_t txReader_ = 0;
};

// Pass-through commands kept in g_passthru instead of sent, the
// application's trace at level 1; after each test no port has a channel.
class PassThruTest : public GwTest {
protected:
    void SetUp() override;
    void TearDown() override;

    PassThruSendFn saved_ = nullptr;
};

// Finds element `code` in a body (length-byte walk); empty when absent.
std::vector<uint8_t> ie_value(const std::vector<uint8_t>& body, uint8_t code, bool* found = nullptr);
// Codes of the elements of a body in order.
std::vector<uint8_t> ie_codes(const std::vector<uint8_t>& body);
