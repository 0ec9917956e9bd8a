// Network records of the boot environment; the board clock offset.
#include "platform/bootnet.h"
#include "platform/clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <gtest/gtest.h>
#include <cstring>
#include <map>

namespace {

// Loader variables kept in a map. Both callbacks hold this, so a copied Env would go on using the
// map of the one it was copied from. A missing name returns false and leaves *v alone.
struct Env {
    std::map<std::string, std::string> vars;
    BootnetGet get = [this](const std::string& n, std::string* v) {
        auto it = vars.find(n);
        if (it == vars.end())
            return false;
        *v = it->second;
        return true;
    };
    BootnetSet set = [this](const std::string& n, const std::string& v) {
        vars[n] = v;
        return true;
    };
};

TEST(Bootnet, RecordsReadAndWriteTheLoaderVariables)
{
    Env e;
    e.vars = {{"ipaddr", "10.20.0.2"}, {"gatewayip", "10.20.0.1"}, {"netmask", "255.255.255.0"},
              {"ethaddr", "02:00:0a:14:00:02"}};
    uint32_t net[3] = {};
    ASSERT_EQ(bootnet_request(0, net, e.get, e.set), 0);
    EXPECT_EQ(net[0], 0x0A140002u);
    EXPECT_EQ(net[1], 0x0A140001u);
    EXPECT_EQ(net[2], 0xFFFFFF00u);
    // The two 9s must come back as 0, which shows that the read fills all eight bytes.
    uint8_t mac[8] = {0, 0, 0, 0, 0, 0, 9, 9};
    ASSERT_EQ(bootnet_request(2, mac, e.get, e.set), 0);
    const uint8_t want[8] = {0x02, 0x00, 0x0a, 0x14, 0x00, 0x02, 0, 0};
    EXPECT_EQ(0, std::memcmp(mac, want, 8));

    uint32_t server = 0;
    // serverip is not among the variables set above.
    EXPECT_EQ(bootnet_request(4, &server, e.get, e.set), -1);
    EXPECT_EQ(errno, ENOENT);
    server = 0x0A140063;
    ASSERT_EQ(bootnet_request(5, &server, e.get, e.set), 0);
    EXPECT_EQ(e.vars["serverip"], "10.20.0.99");
    uint32_t set[3] = {0x0A000005, 0x0A000001, 0xFFFF0000};
    ASSERT_EQ(bootnet_request(1, set, e.get, e.set), 0);
    EXPECT_EQ(e.vars["ipaddr"], "10.0.0.5");
    EXPECT_EQ(e.vars["netmask"], "255.255.0.0");
    const uint8_t newMac[8] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0, 0};
    ASSERT_EQ(bootnet_request(3, const_cast<uint8_t*>(newMac), e.get, e.set), 0);
    EXPECT_EQ(e.vars["ethaddr"], "de:ad:be:ef:00:01");

    // One unreadable field fails the whole record, though ipaddr is still good.
    e.vars["netmask"] = "not-an-address";
    EXPECT_EQ(bootnet_request(0, net, e.get, e.set), -1);
    EXPECT_FALSE(bootnet_handles(6));
}

TEST(BoardClock, SettingKeepsAnOffsetAndLeavesTheHostClock)
{
    time_t host = time(nullptr);
    // One day ahead. The checks allow two seconds because the clock may tick between the calls.
    plat_clock_set(host + 86400);
    EXPECT_NEAR(static_cast<double>(plat_clock_offset()), 86400.0, 2.0);
    EXPECT_NEAR(static_cast<double>(plat_clock_now() - time(nullptr)), 86400.0, 2.0);
    EXPECT_NEAR(static_cast<double>(time(nullptr) - host), 0.0, 2.0);
    plat_clock_set(time(nullptr));
    EXPECT_NEAR(static_cast<double>(plat_clock_offset()), 0.0, 1.0);
}

} // namespace
