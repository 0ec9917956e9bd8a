#include "gateway/hooks.h"
#include "gateway/netcfg.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>

namespace {

const uint8_t kTavpMac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const uint8_t kUntouched[6] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee};

struct TavpCase {
    const char* name;
    uint8_t direct;
    const char* tavp_ip;
    bool null_addr;
    uint32_t addr;  // host order
    int want;
};

class GetTavpMac : public ::testing::TestWithParam<TavpCase> {};

TEST_P(GetTavpMac, AnswersOnlyForTheCallServerInDirectMode)
{
    const TavpCase& c = GetParam();
    g_oDirectSend = c.direct;
    Set_TavpIpText(c.tavp_ip);
    std::memcpy(g_oTavpMac, kTavpMac, 6);
    uint8_t mac[6];
    std::memcpy(mac, kUntouched, 6);
    int got = Get_TAVP_Mac(c.null_addr ? nullptr : &c.addr, mac);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(0, std::memcmp(mac, c.want ? kTavpMac : kUntouched, 6));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetTavpMac,
    ::testing::Values(
        TavpCase{"host_order_match", 1, "10.1.2.3", false, 0x0A010203, 1},
        TavpCase{"network_order_does_not_match", 1, "10.1.2.3", false, 0x0302010A, 0},
        TavpCase{"other_address", 1, "10.1.2.3", false, 0x0A010204, 0},
        TavpCase{"direct_send_off", 0, "10.1.2.3", false, 0x0A010203, 0},
        TavpCase{"broadcast_is_inaddr_none", 1, "255.255.255.255", false, 0xFFFFFFFF, 0},
        TavpCase{"bad_text_is_inaddr_none", 1, "tavo", false, 0xFFFFFFFF, 0},
        TavpCase{"empty_text", 1, "", false, 0xFFFFFFFF, 0},
        TavpCase{"null_pointer_compares_as_zero", 1, "0.0.0.0", true, 0, 1},
        TavpCase{"null_pointer_other_server", 1, "10.1.2.3", true, 0, 0}),
    [](const ::testing::TestParamInfo<TavpCase>& i) { return std::string(i.param.name); });

TEST(MdioAutoDetect, StoresLinkState)
{
    MDIO_AutoDetect(7);
    EXPECT_EQ(g_dwLinkStatus.load(), 1u);
    MDIO_AutoDetect(0);
    EXPECT_EQ(g_dwLinkStatus.load(), 0u);
}

// Read as the program starts: tests that run before this one change it.
const uint16_t kVlanTagAtStart = g_wVlanTag;

TEST(GatewayGlobals, VlanTagStartsAsNone)
{
    EXPECT_EQ(kVlanTagAtStart, 0xFFFF);
}

}  // namespace
