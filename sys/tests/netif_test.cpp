// VLAN requests to the Ethernet driver model, tag room, broadcast address.
#include "sys/netif.h"

#include "platform/devmodel.h"
#include "sys/ethdrv.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

uint32_t ip(const char* s)
{
    return ntohl(inet_addr(s));
}

} // namespace

TEST(NetifBroadcast, SetsEveryBitBelowTheMask)
{
    struct Case {
        const char *addr, *mask, *want;
    } cases[] = {
        {"192.168.1.20", "255.255.255.0", "192.168.1.255"},
        {"10.1.3.5", "255.255.254.0", "10.1.3.255"},
        {"10.1.2.5", "255.255.254.0", "10.1.3.255"},
        {"172.16.5.9", "255.255.255.252", "172.16.5.11"},
        {"10.20.0.2", "255.255.255.255", "10.20.0.2"},
        {"10.20.0.2", "0.0.0.0", "255.255.255.255"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ip_broadcast_addr(ip(c.addr), ip(c.mask)), ip(c.want)) << c.addr << "/" << c.mask;
}

TEST(NetifVlan, TagReachesTheDriverAndClears)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (packet socket)";
    devmodel_start();
    struct Case {
        int32_t iface;
        uint32_t prio, vid;
        int want;
        const char* ifname;
        const char* tag;
    } cases[] = {
        {0, 5, 100, 0, "eth0", "ok a064"},
        {1, 9, 0x1FFF, 0, "wan0", "ok 2fff"},   // priority and id are masked
        {2, 1, 1, -1, "eth1", "ok none"},
        {-1, 1, 1, -1, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set_vlan_tag(c.iface, c.prio, c.vid), c.want) << c.iface;
        if (c.ifname) {
            EXPECT_EQ(devmodel_control(std::string("vlan ") + c.ifname), c.tag) << c.iface;
        }
    }
    EXPECT_EQ(clr_vlan_tag(0), 0);
    EXPECT_EQ(devmodel_control("vlan eth0"), "ok none");
    EXPECT_EQ(devmodel_control("vlan wan0"), "ok 2fff");
    EXPECT_EQ(clr_vlan_tag(1), 0);
    EXPECT_EQ(clr_vlan_tag(2), -1);
}

TEST(NetifVlan, TagRoomFollowsTheSetting)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (packet socket)";
    devmodel_start();
    int s = eth_priv_socket();
    ASSERT_GE(s, 0);
    EXPECT_EQ(eth_priv_ioctl(s, "eth1", ETH_PRIV_TAG_ROOM, nullptr, 0), -1);
    devmodel_set("eth_tag_room", "eth0,eth1");
    EXPECT_EQ(eth_priv_ioctl(s, "eth1", ETH_PRIV_TAG_ROOM, nullptr, 0), 0);
    EXPECT_EQ(eth_priv_ioctl(s, "eth0", ETH_PRIV_TAG_ROOM, nullptr, 0), 0);
    EXPECT_EQ(eth_priv_ioctl(s, "eth", ETH_PRIV_TAG_ROOM, nullptr, 0), -1);
    devmodel_set("eth_tag_room", "");
    ::close(s);
}
