// fastvod's interface-name cache in a namespace of its own: a name is
// asked of the kernel once, and asked again after the kernel reports a
// link change (here a rename, so the index stays and the name moves).
#include <gtest/gtest.h>

#include <net/if.h>
#include <poll.h>

#include <string>

#include "platform/testing/netns.h"
#include "tools/fastvod/ifnames.h"

namespace
{

TEST(IfNames, NamesAreKeptUntilTheKernelReportsALinkChange)
{
    KEMA_REQUIRE_ROOT();
    NetnsTopology t;
    ASSERT_TRUE(t.ok());
    NetnsTopology::run_in(t.board(), [&] {
        fastvod::IfNames names;
        ASSERT_GE(names.fd(), 0);
        unsigned idx = if_nametoindex("eth1");
        ASSERT_NE(idx, 0u);
        char buf[IF_NAMESIZE];
        names.name(idx, buf);
        EXPECT_STREQ(buf, "eth1");
        names.name(idx, buf);
        EXPECT_STREQ(buf, "eth1");
        EXPECT_EQ(names.misses(), 1u) << "the second lookup is kept";
        names.name(0, buf);
        EXPECT_STREQ(buf, "") << "index 0 is no interface";

        ASSERT_EQ(NetnsTopology::sh(t.board(), "ip link set eth1 down && ip link set eth1 name eth9"), 0);
        pollfd p{names.fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1) << "no link event";
        names.on_events();
        names.name(idx, buf);
        EXPECT_STREQ(buf, "eth9") << "the rename is seen";
        EXPECT_EQ(names.misses(), 2u);
        NetnsTopology::sh(t.board(), "ip link set eth9 name eth1 && ip link set eth1 up");
    });
}

} // namespace
