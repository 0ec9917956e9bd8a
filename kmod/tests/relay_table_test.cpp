// Relay tables: range lookup and insertion order, index order, the TDM
// test, list operations and the full release.
#include "kmod/tests/fastvo_fixture.h"

namespace fastvo_test {
namespace {

using RelayTable = Module;

TEST_F(RelayTable, OverlappingRangesAlwaysUseTheFirstAndEmptySpansMatchNothing)
{
	ASSERT_EQ(set_ranges({{0, kOwnAddr, 8000, 8010},
			      {0, kOwnAddr, 8005, 8020},
			      {0, kOwnAddr, 9010, 9000}}),
		  0);
	ASSERT_EQ(add_head(1, 0, kOwnAddr, 8007), 0);
	EXPECT_EQ(relay_head.ranges[0].slot[7], if_head_fd(1));
	EXPECT_EQ(relay_head.ranges[1].slot[2], nullptr) << "the second range is never used for the overlap";
	EXPECT_EQ(if_head_target(kOwnAddr, 8007), if_head_fd(1));

	ASSERT_EQ(add_head(2, 0, kOwnAddr, 9005), 0);
	EXPECT_EQ(if_head_target(kOwnAddr, 9005), nullptr) << "a range with last < first holds no port";
	EXPECT_EQ(if_head_index(1), if_head_fd(2)) << "it went to the list";
	EXPECT_EQ(if_head_targetbyport(9005), if_head_fd(2));
	EXPECT_NE(relay_head.ranges[2].slot, nullptr) << "11 slots allocated all the same";
}

TEST_F(RelayTable, IndexOrderIsRangesBySlotThenTheList)
{
	ASSERT_EQ(set_gwapp_ranges(), 0);
	ASSERT_EQ(add_group(9, 0, 0xef010101, 5004), 0);
	ASSERT_EQ(add_head(3, 0, kOwnAddr, 8010), 0);
	ASSERT_EQ(add_head(4, 0, kRelayAddr, 50002), 0);
	ASSERT_EQ(add_head(5, 0, kOwnAddr, 8002), 0);
	int order[] = {4, 5, 3, 9};
	for (int i = 0; i < 4; i++)
		EXPECT_TRUE(if_relay_desc(if_head_index(i), order[i])) << i;
	EXPECT_EQ(if_head_index(4), nullptr);
	EXPECT_EQ(if_head_fd(9), if_head_target(0xef010101, 5004));
}

TEST_F(RelayTable, TdmTestNeedsTheRangeThatStartsAt50000)
{
	ASSERT_EQ(set_ranges({{0, kRelayAddr, 50000, 50031}, {0, 0x10000002, 50001, 50031}}), 0);
	struct {
		u32 addr;
		u16 port;
		int tdm;
	} cases[] = {
		{kRelayAddr, 50000, 1}, {kRelayAddr, 50031, 1}, {kRelayAddr, 50032, 0},
		{kRelayAddr, 49999, 0}, {0x10000002, 50005, 0}, {0xe0000001, 50000, 0},
		{kOwnAddr, 50000, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(if_head_targettdm(c.addr, c.port), c.tdm) << std::hex << c.addr << " " << std::dec << c.port;
}

TEST_F(RelayTable, ListOperationsRefuseDuplicatesAndUnknownRecords)
{
	ASSERT_EQ(add_head(1, 0, kOwnAddr, 8002), 0);
	if_head *h = if_head_fd(1);
	if_node *n = static_cast<if_node *>(kzalloc(sizeof(if_node), GFP_KERNEL));
	unsigned long flags;
	local_irq_save(flags);
	EXPECT_EQ(if_relay_add(h, n), n);
	EXPECT_EQ(if_relay_add(h, n), nullptr) << "already listed";
	EXPECT_EQ(if_relay_add(h, nullptr), nullptr);
	EXPECT_EQ(if_node_index(h, 0), n);
	EXPECT_EQ(if_node_index(h, 1), nullptr);
	EXPECT_EQ(if_node_search(h, n), n);
	EXPECT_EQ(if_relay_del(h, n), n);
	EXPECT_EQ(if_relay_del(h, n), nullptr);
	EXPECT_EQ(if_relay_add_desc(h, if_relay_desc(h, 1)), nullptr) << "descriptor already listed";
	local_irq_restore(flags);
	kfree(n);
}

TEST_F(RelayTable, FullReleaseEmptiesEverySlotArray)
{
	ASSERT_EQ(set_gwapp_ranges(), 0);
	ASSERT_EQ(add_head(1, 0, kOwnAddr, 8002), 0);
	ASSERT_EQ(add_head(2, 0, kRelayAddr, 50000), 0);
	ASSERT_EQ(add_group(3, IF_TYPE_GEN, 0xef010101, 5004, kOwnAddr, 8002), 0);
	unsigned long flags;
	local_irq_save(flags);
	if_head_release(0);
	EXPECT_NE(relay_head.ranges[0].slot, nullptr) << "one head's release keeps the arrays";
	if_head_release(-1);
	local_irq_restore(flags);
	EXPECT_EQ(if_head_index(0), nullptr);
	EXPECT_EQ(relay_head.ranges[0].slot, nullptr);
	EXPECT_EQ(relay_head.ranges[1].slot, nullptr);
	EXPECT_EQ(relay_head.nranges, 2) << "the range array stays until the device release";
	EXPECT_EQ(if_head_target(kOwnAddr, 8002), nullptr);
}

TEST_F(RelayTable, TypeTranslationBothWays)
{
	EXPECT_EQ(if_update_type(IF_HEAD_GROUP | IF_HEAD_TDM, 0x7f, 1),
		  (u32)(IF_HEAD_GROUP | IF_HEAD_TDM | IF_HEAD_LOOP_MC | IF_HEAD_LEARN_SRC | IF_HEAD_RTCP |
			IF_HEAD_FIXED_SSRC | IF_HEAD_SRTP | IF_HEAD_LEARN_SSRC))
		<< "group and TDM bits untouched, 0x04 is no type bit";
	EXPECT_EQ(if_update_type(IF_HEAD_RTCP, 0, 1), 0u);
	EXPECT_EQ(if_update_type(0x80, IF_HEAD_SRTP | IF_HEAD_RTCP | IF_HEAD_GROUP, 0), 0x80u | 0x30u);
	EXPECT_EQ(if_update_mode(0, 0x4f, 1),
		  (u32)(IF_NODE_MODE_1 | IF_NODE_MODE_2 | IF_NODE_MODE_4 | IF_NODE_MODE_8 | IF_NODE_UC_LOOP));
	EXPECT_EQ(if_update_dev(7, 2, 1), 2u);
	EXPECT_EQ(if_update_dev(7, 3, 1), 0u) << "only 1 and 2 are stored";
	u8 to[40], from[40] = {1, 2, 3};
	EXPECT_EQ(if_copy_macaddr(to, from, 40), 32);
}

} // namespace
} // namespace fastvo_test
