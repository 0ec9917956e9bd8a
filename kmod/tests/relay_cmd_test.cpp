// Relay control commands through the control device: every result code,
// gwapp's relay set-up, learned sources, release on close, record faults.
#include <functional>

#include "kmod/tests/fastvo_fixture.h"

namespace fastvo_test {
namespace {

struct CodeCase {
	const char *name;
	std::function<void(Module &)> setup;
	std::function<long(Module &)> run;
	long expect;
};

class RelayCodes : public Module, public ::testing::WithParamInterface<CodeCase> {
public:
	// Friends of the lambdas below.
	using Module::add_group;
	using Module::add_head;
	using Module::add_node;
	using Module::del_group;
	using Module::del_node;
	using Module::fd_cmd;
	using Module::get_head;
	using Module::ioc;
	using Module::set_gwapp_ranges;
	using Module::set_ranges;
	using Module::target_cmd;
};

void none(Module &) {}

// A DSP-side head on fd 10 (own:8002) with one node, after gwapp's ranges.
void head_with_node(Module &m)
{
	auto &t = static_cast<RelayCodes &>(m);
	ASSERT_EQ(t.set_gwapp_ranges(), 0);
	ASSERT_EQ(t.add_head(10, IF_TYPE_SRTP, kOwnAddr, 8002), 0);
	ASSERT_EQ(t.add_node(10, 0, kRelayAddr, 50000, kOwnAddr, 8002, IF_DEV_DSP), 0);
}

void group_with_gen(Module &m)
{
	auto &t = static_cast<RelayCodes &>(m);
	ASSERT_EQ(t.add_group(20, IF_TYPE_GEN | IF_TYPE_LOOP_MC, 0xef010101, 5004, kOwnAddr, 8002), 0);
}

#define RC(m) static_cast<RelayCodes &>(m)

const CodeCase kCodes[] = {
	{"ranges_twice", [](Module &m) { ASSERT_EQ(RC(m).set_gwapp_ranges(), 0); },
	 [](Module &m) { return RC(m).set_gwapp_ranges(); }, -10},
	{"ranges_count_zero", none, [](Module &m) { return RC(m).set_ranges({}); }, -10},
	{"head_negative_fd", none, [](Module &m) { return RC(m).add_head(-1, 0, kOwnAddr, 8002); }, -20},
	{"head_address_zero", none, [](Module &m) { return RC(m).add_head(1, 0, 0, 8002); }, -21},
	{"head_port_zero", none, [](Module &m) { return RC(m).add_head(1, 0, kOwnAddr, 0); }, -21},
	{"head_fd_in_use", head_with_node, [](Module &m) { return RC(m).add_head(10, 0, kOwnAddr, 8004); }, -22},
	{"head_target_in_use", head_with_node, [](Module &m) { return RC(m).add_head(11, 0, kOwnAddr, 8002); }, -23},
	{"head_no_memory_for_head", none,
	 [](Module &m) {
		 kh_mem_fail_nth(1);
		 return RC(m).add_head(1, 0, kOwnAddr, 8002);
	 },
	 -24},
	{"head_no_memory_for_descriptor", none,
	 [](Module &m) {
		 kh_mem_fail_nth(2);
		 return RC(m).add_head(1, 0, kOwnAddr, 8002);
	 },
	 -24},
	{"del_head_unknown", none, [](Module &m) { return RC(m).fd_cmd(IF_IOC_DEL_HEAD, 3); }, -30},
	{"del_head_with_node", head_with_node, [](Module &m) { return RC(m).fd_cmd(IF_IOC_DEL_HEAD, 10); }, -31},
	{"find_head_none", none, [](Module &m) { return RC(m).target_cmd(IF_IOC_FIND_HEAD, kOwnAddr, 8002); }, -30},
	{"group_negative_fd", none, [](Module &m) { return RC(m).add_group(-5, 0, 0xef010101, 5004); }, -40},
	{"group_port_zero", none, [](Module &m) { return RC(m).add_group(1, 0, 0xef010101, 0); }, -41},
	{"group_unicast_address", none, [](Module &m) { return RC(m).add_group(1, 0, 0x0a000001, 5004); }, -41},
	{"group_fd_on_other_head", head_with_node, [](Module &m) { return RC(m).add_group(10, 0, 0xef010101, 5004); }, -42},
	{"group_second_generation", group_with_gen,
	 [](Module &m) { return RC(m).add_group(20, IF_TYPE_GEN, 0xef010101, 5004, kOwnAddr, 8006); }, -43},
	{"group_no_memory_for_head", none,
	 [](Module &m) {
		 kh_mem_fail_nth(1);
		 return RC(m).add_group(1, 0, 0xef010101, 5004);
	 },
	 -44},
	{"group_no_memory_for_descriptor", none,
	 [](Module &m) {
		 kh_mem_fail_nth(2);
		 return RC(m).add_group(1, 0, 0xef010101, 5004);
	 },
	 -24},
	{"group_no_memory_for_new_generation", none,
	 [](Module &m) {
		 kh_mem_fail_nth(3);
		 return RC(m).add_group(1, IF_TYPE_GEN, 0xef010101, 5004, kOwnAddr, 8002);
	 },
	 -24},
	{"group_no_memory_for_generation_of_existing", [](Module &m) { ASSERT_EQ(RC(m).add_group(1, 0, 0xef010101, 5004), 0); },
	 [](Module &m) {
		 kh_mem_fail_nth(1);
		 return RC(m).add_group(1, IF_TYPE_GEN, 0xef010101, 5004, kOwnAddr, 8002);
	 },
	 -44},
	{"group_no_memory_for_descriptor_of_existing", [](Module &m) { ASSERT_EQ(RC(m).add_group(1, 0, 0xef010101, 5004), 0); },
	 [](Module &m) {
		 kh_mem_fail_nth(1);
		 return RC(m).add_group(2, 0, 0xef010101, 5004);
	 },
	 -24},
	{"del_group_unknown", none, [](Module &m) { return RC(m).del_group(7, 0); }, -50},
	{"node_unknown_fd", none, [](Module &m) { return RC(m).add_node(9, 0, 1, 1, 2, 2, 1); }, -60},
	{"node_same_destination", head_with_node,
	 [](Module &m) { return RC(m).add_node(10, 1, kRelayAddr, 50001, kOwnAddr, 8002, IF_DEV_DSP); }, -61},
	{"node_no_memory", head_with_node,
	 [](Module &m) {
		 kh_mem_fail_nth(1);
		 return RC(m).add_node(10, 0, kRelayAddr, 50000, kOwnAddr, 8004, IF_DEV_DSP);
	 },
	 -62},
	{"del_node_unknown_fd", none, [](Module &m) { return RC(m).del_node(9, kOwnAddr, 8002); }, -70},
	{"del_node_unknown_node", head_with_node, [](Module &m) { return RC(m).del_node(10, kOwnAddr, 8004); }, -71},
	{"get_head_none", none, [](Module &m) { return RC(m).get_head(4, kOwnAddr, 8002); }, -80},
	{"set_type_unknown", none,
	 [](Module &m) {
		 if_ioc_settype r{5, 0};
		 return RC(m).ioc(IF_IOC_SET_TYPE, &r);
	 },
	 -90},
	{"reset_nodes_unknown_target", head_with_node,
	 [](Module &m) { return RC(m).target_cmd(IF_IOC_RESET_NODES, kOwnAddr, 8010); }, -110},
	{"set_ssrc_unknown", none,
	 [](Module &m) {
		 if_ioc_ssrc r{5, 1};
		 return RC(m).ioc(IF_IOC_SET_SSRC, &r);
	 },
	 -250},
	{"get_nat_unknown", none,
	 [](Module &m) {
		 if_ioc_nat r{};
		 r.fd = 5;
		 return RC(m).ioc(IF_IOC_GET_NAT, &r);
	 },
	 -260},
	{"stat_port_none", head_with_node,
	 [](Module &m) {
		 if_ioc_statport r{};
		 r.port = 9999;
		 return RC(m).ioc(IF_IOC_STAT_PORT, &r);
	 },
	 -270},
	{"stat_target_none", head_with_node,
	 [](Module &m) {
		 if_ioc_stattarget r{};
		 r.addr = kOwnAddr;
		 r.port = 8004;
		 return RC(m).ioc(IF_IOC_STAT_TARGET, &r);
	 },
	 -270},
	{"unknown_25", none, [](Module &m) { return RC(m).ioc(25, nullptr); }, -1},
	{"unknown_39", none, [](Module &m) { return RC(m).ioc(39, nullptr); }, -1},
	{"unknown_42", none, [](Module &m) { return RC(m).ioc(42, nullptr); }, -1},
	{"unknown_49", none, [](Module &m) { return RC(m).ioc(49, nullptr); }, -1},
	{"ranges_count_above_bound", none,
	 [](Module &m) {
		 std::vector<if_ioc_range> r(IF_IOC_RANGES_MAX + 1, if_ioc_range{0, kOwnAddr, 1, 2});
		 return RC(m).set_ranges(r);
	 },
	 -10},
	{"ranges_no_memory", none,
	 [](Module &m) {
		 kh_mem_fail_nth(4);
		 return RC(m).set_gwapp_ranges();
	 },
	 -ENOMEM},
	{"record_unreadable", none, [](Module &m) { return RC(m).ioc(IF_IOC_ADD_HEAD, (void *)8); }, -EFAULT},
	{"answer_unwritable", none, [](Module &m) { return RC(m).ioc(IF_IOC_NAT_COUNT, (void *)8); }, -EFAULT},
	{"family_rfc2833_record_unreadable", none, [](Module &m) { return RC(m).ioc(IF_IOC_RFC2833_SET, nullptr); }, -EFAULT},
	{"family_ipdump_record_unreadable", none, [](Module &m) { return RC(m).ioc(IF_IOC_IPDUMP_ADD, nullptr); }, -EFAULT},
	{"family_ipblock_record_unreadable", none, [](Module &m) { return RC(m).ioc(IF_IOC_IPBLOCK_GET, nullptr); }, -EFAULT},
	{"family_proxy_unknown_command", none, [](Module &m) { return RC(m).ioc(53, nullptr); }, -1},
	{"family_trace_record_unreadable", none, [](Module &m) { return RC(m).ioc(IF_IOC_TRACE, nullptr); }, -210},
};

TEST_P(RelayCodes, CommandGivesItsResultCodeAndLeavesNoGarbage)
{
	const CodeCase &c = GetParam();
	c.setup(*this);
	long before = kh_mem_live();
	long rc = c.run(*this);
	kh_mem_fail_nth(0);
	EXPECT_EQ(rc, c.expect);
	if (c.expect < 0 && c.expect != -43 && c.expect != -44 &&
	    std::string(c.name).find("existing") == std::string::npos) {
		EXPECT_EQ(kh_mem_live(), before) << "a failing command changes nothing";
	}
}

INSTANTIATE_TEST_SUITE_P(AllCodes, RelayCodes, ::testing::ValuesIn(kCodes),
			 [](const ::testing::TestParamInfo<CodeCase> &p) { return std::string(p.param.name); });

using RelayCommands = Module;

// gwapp's start-up and one call on port 3, leg 2, with a multicast leg.
TEST_F(RelayCommands, GwappRelaySetupBuildsHeadsGroupsAndNodes)
{
	const int n = 8;
	ASSERT_EQ(set_gwapp_ranges(n), 0);
	int fd = 100;
	for (int port = 0; port < n; port++) {
		for (int leg = 0; leg < 2; leg++) {
			u16 relay = (u16)(50000 + 4 * port + 2 * leg), dsp = (u16)(8002 + 4 * port + 2 * leg);
			ASSERT_EQ(add_head(fd++, IF_TYPE_SRTP, kRelayAddr, relay), 0);
			ASSERT_EQ(add_head(fd++, IF_TYPE_SRTP | IF_TYPE_RTCP, kRelayAddr, relay + 1), 0);
			ASSERT_EQ(add_head(fd++, IF_TYPE_SRTP, kOwnAddr, dsp), 0);
			ASSERT_EQ(add_head(fd++, IF_TYPE_SRTP | IF_TYPE_RTCP, kOwnAddr, dsp + 1), 0);
		}
	}
	// Port 3, leg 2: DSP side 8016/8017, relay side 50014/50015.
	if_ioc_gethead dsp_rtp{}, relay_rtcp{};
	ASSERT_EQ(get_head(-1, kOwnAddr, 8016, &dsp_rtp), 0);
	ASSERT_EQ(get_head(-1, kRelayAddr, 50015, &relay_rtcp), 0);
	EXPECT_EQ(dsp_rtp.type, (u32)IF_TYPE_SRTP) << "TDM bit is not reported";
	EXPECT_EQ(relay_rtcp.type, (u32)(IF_TYPE_SRTP | IF_TYPE_RTCP));
	EXPECT_TRUE(if_head_target(kRelayAddr, 50015)->type & IF_HEAD_TDM);
	EXPECT_FALSE(if_head_target(kOwnAddr, 8016)->type & IF_HEAD_TDM);

	// Receive side: the DSP-side head forwards to the DSP from the relay side.
	ASSERT_EQ(add_node(dsp_rtp.fd, 0, kRelayAddr, 50014, kOwnAddr, 8016, IF_DEV_DSP, 0xb8), 0);
	// Transmit side: the relay-side RTCP head sends to the peer from the DSP side.
	ASSERT_EQ(add_node(relay_rtcp.fd, IF_MODE_RTCP, kOwnAddr, 8017, kPeerAddr, 40001, IF_DEV_NET, 0xb8), 0);
	// A sending multicast leg with its generation towards the DSP port.
	ASSERT_EQ(add_group(500, IF_TYPE_GEN | IF_TYPE_LOOP_MC, 0xef000001, 6000, kOwnAddr, 8016), 0);

	if_head *h = if_head_target(kOwnAddr, 8016);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->nnodes, 1);
	if_node *nd = if_node_index(h, 0);
	EXPECT_EQ(nd->mode & IF_NODE_DEV_MASK, (u32)IF_DEV_ETH1);
	EXPECT_EQ(nd->src_addr, kRelayAddr);
	EXPECT_EQ(nd->ttl, 128);
	EXPECT_EQ(nd->tos, 0xb8);
	nd = if_node_index(if_head_target(kRelayAddr, 50015), 0);
	EXPECT_EQ(nd->mode, (u32)(IF_DEV_ETH0 | IF_NODE_MODE_1));
	if_head *g = if_head_target(0xef000001, 6000);
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(g->type, (u32)(IF_HEAD_GROUP | IF_HEAD_LOOP_MC));
	ASSERT_NE(if_relay_gen(g, kOwnAddr, 8016), nullptr);
	EXPECT_EQ(if_head_index(4 * 2 * n), g) << "list heads follow all slot heads";

	if_ioc_stattarget st{};
	st.addr = kOwnAddr;
	st.port = 8016;
	EXPECT_EQ(ioc(IF_IOC_STAT_TARGET, &st), 0);
	EXPECT_EQ(target_cmd(IF_IOC_FIND_HEAD, kRelayAddr, 50000), 0);

	// Teardown by gwapp: node deletion, group leave.
	EXPECT_EQ(del_node(dsp_rtp.fd, kOwnAddr, 8016), 0);
	EXPECT_EQ(del_node(relay_rtcp.fd, kPeerAddr, 40001), 0);
	EXPECT_EQ(del_group(500, IF_TYPE_GEN, kOwnAddr, 8016), 0);
	EXPECT_TRUE(list_empty(&g->gens));
	EXPECT_TRUE(list_empty(&g->descs));
	EXPECT_EQ(if_head_target(0xef000001, 6000), g) << "the emptied group head stays";
}

TEST_F(RelayCommands, ClosingTheDeviceReleasesHeadsAndRangesAndAcceptsRangesAgain)
{
	ASSERT_EQ(set_gwapp_ranges(), 0);
	ASSERT_EQ(add_head(1, IF_TYPE_SRTP, kOwnAddr, 8002), 0);
	ASSERT_EQ(add_node(1, 0, kRelayAddr, 50000, kOwnAddr, 8002, IF_DEV_DSP), 0);
	ASSERT_EQ(add_group(2, 0, 0xef010101, 5004), 0);
	esp_sa_req sa{};
	sa.addr = kPeerAddr;
	sa.port = 4000;
	sa.spi = 0x1001;
	sa.alg = CRYPTO_ALG_DES | CRYPTO_ALG_CBC;
	sa.keylen = 8;
	sa.ivlen = 8;
	ASSERT_EQ(ioc(CRYPTO_IOC_ESP, &sa), 0);
	long live_loaded = kh_mem_live();
	reopen();
	sa.alg = 0;
	EXPECT_EQ(ioc(CRYPTO_IOC_ESP, &sa), -526) << "the ESP association went with the release";
	EXPECT_LT(kh_mem_live(), live_loaded);
	EXPECT_EQ(relay_head.nranges, 0);
	EXPECT_EQ(relay_head.ranges, nullptr);
	EXPECT_EQ(if_head_index(0), nullptr);
	EXPECT_EQ(get_head(1, 0, 0), -80);
	EXPECT_EQ(set_gwapp_ranges(), 0);
}

TEST_F(RelayCommands, HeadsBeforeRangesAreFoundByDescriptorOnly)
{
	ASSERT_EQ(add_head(1, IF_TYPE_SRTP, kOwnAddr, 8002), 0);
	ASSERT_EQ(set_gwapp_ranges(), 0);
	EXPECT_EQ(target_cmd(IF_IOC_FIND_HEAD, kOwnAddr, 8002), -30);
	EXPECT_EQ(get_head(1, 0, 0), 0);
	EXPECT_EQ(add_node(1, 0, kRelayAddr, 50000, kOwnAddr, 8002, IF_DEV_DSP), 0);
	if_ioc_ssrc s{1, 0x1234};
	EXPECT_EQ(ioc(IF_IOC_SET_SSRC, &s), 0);
	EXPECT_EQ(del_node(1, kOwnAddr, 8002), 0);
	EXPECT_EQ(fd_cmd(IF_IOC_DEL_HEAD, 1), 0) << "succeeds once the last node is gone";
}

TEST_F(RelayCommands, AddHeadTypeWordsAndLearnThreshold)
{
	ASSERT_EQ(set_gwapp_ranges(), 0);
	ASSERT_EQ(add_head(1, IF_TYPE_LEARN_SSRC, kOwnAddr, 8002, 0), 0);
	ASSERT_EQ(add_head(2, IF_TYPE_FIXED_SSRC | IF_TYPE_LEARN_SSRC, kOwnAddr, 8004, 0xabcd), 0);
	if_head *a = if_head_fd(1), *b = if_head_fd(2);
	EXPECT_EQ(a->learn_n, 1u) << "threshold 0 is taken as 1";
	EXPECT_EQ(b->ssrc, 0xabcdu);
	EXPECT_EQ(b->learn_n, 0u) << "fixed SSRC wins";
	if_ioc_gethead r{};
	ASSERT_EQ(get_head(2, 0, 0, &r), 0);
	EXPECT_EQ(r.type, (u32)(IF_TYPE_FIXED_SSRC | IF_TYPE_LEARN_SSRC));
}

TEST_F(RelayCommands, HardwareAddressLengthsAreClampedToTheRecordField)
{
	if_ioc_head r{};
	r.fd = 1;
	r.addr = kOwnAddr;
	r.port = 8002;
	r.hw.len = 200;
	memset(r.hw.addr, 0xaa, sizeof r.hw.addr);
	r.ssrc = 0x55555555;
	ASSERT_EQ(ioc(IF_IOC_ADD_HEAD, &r), 0);
	if_head *h = if_head_fd(1);
	EXPECT_EQ(h->hw_len, IF_HWADDR_ROOM);
	EXPECT_EQ(h->hw[6], 0xaa);
	EXPECT_EQ(h->hw[7], 0) << "nothing read past the field";
}

TEST_F(RelayCommands, GroupSharedByTwoDescriptorsSurvivesTheFirstLeaving)
{
	ASSERT_EQ(add_group(1, IF_TYPE_GEN, 0xef010101, 5004, kOwnAddr, 8002), 0);
	ASSERT_EQ(add_group(2, 0, 0xef010101, 5004), 0);
	if_head *g = if_head_target(0xef010101, 5004);
	ASSERT_EQ(if_relay_descindex(g, 1)->fd, 2);
	ASSERT_EQ(add_node(2, 0, kOwnAddr, 8002, 0xef010101, 5004, IF_DEV_NET), 0);
	EXPECT_EQ(del_group(1, 0), 0);
	EXPECT_EQ(if_head_fd(2), g);
	EXPECT_EQ(g->nnodes, 1) << "the group keeps working for the second";
	EXPECT_EQ(del_group(2, 0), 0);
	EXPECT_TRUE(list_empty(&g->nodes));
	EXPECT_TRUE(list_empty(&g->gens));
	EXPECT_EQ(add_group(3, 0, 0xef010101, 5004), 0);
	EXPECT_EQ(if_head_fd(3), g) << "a later join reuses the emptied head";
	if_ioc_gethead r{};
	EXPECT_EQ(get_head(-1, 0xef010101, 5004, &r), 0);
	EXPECT_EQ(r.fd, 3);
}

TEST_F(RelayCommands, SetTypeClearsTheGroupBitAndForgetsAnOldSource)
{
	ASSERT_EQ(add_group(1, 0, 0xef010101, 5004), 0);
	if_ioc_settype t{1, IF_TYPE_LEARN_SRC | IF_TYPE_LEARN_SSRC};
	if_head *g = if_head_fd(1);
	g->ssrc = 0;
	g->learned = IF_NAT_REPORTED;
	g->src_addr = 5;
	EXPECT_EQ(ioc(IF_IOC_SET_TYPE, &t), 0);
	EXPECT_EQ(g->type, (u32)(IF_HEAD_LEARN_SRC | IF_HEAD_LEARN_SSRC));
	EXPECT_EQ(g->learned, 0u);
	EXPECT_EQ(g->src_addr, 0u);
	EXPECT_EQ(g->learn_n, 1u);
	ASSERT_EQ(ioc(IF_IOC_PROF_ON, nullptr), 0);
	EXPECT_TRUE(relay_head.flags & IF_ROOT_PROFILE);
	ASSERT_EQ(ioc(IF_IOC_PROF_OFF, nullptr), 0);
	EXPECT_FALSE(relay_head.flags & IF_ROOT_PROFILE);
}

TEST_F(RelayCommands, ResetNodesOfEveryHeadOrOneTarget)
{
	ASSERT_EQ(set_gwapp_ranges(), 0);
	ASSERT_EQ(add_head(1, 0, kOwnAddr, 8002), 0);
	ASSERT_EQ(add_head(2, 0, kOwnAddr, 8004), 0);
	ASSERT_EQ(add_node(1, 0, 1, 1, 2, 2, 1), 0);
	ASSERT_EQ(add_node(1, 0, 1, 1, 2, 3, 1), 0);
	ASSERT_EQ(add_node(2, 0, 1, 1, 2, 2, 1), 0);
	EXPECT_EQ(target_cmd(IF_IOC_RESET_NODES, kOwnAddr, 8002), 0);
	EXPECT_EQ(if_head_fd(1)->nnodes, 0);
	EXPECT_EQ(if_head_fd(2)->nnodes, 1);
	EXPECT_EQ(target_cmd(IF_IOC_RESET_NODES, 0, 0), 0);
	EXPECT_TRUE(list_empty(&if_head_fd(2)->nodes));
}

// Two learn-source heads with unreported sources, reported in index order.
class LearnedSources : public Module {
protected:
	void SetUp() override
	{
		Module::SetUp();
		ASSERT_EQ(set_gwapp_ranges(), 0);
		ASSERT_EQ(add_head(7, IF_TYPE_LEARN_SRC, kOwnAddr, 8006), 0);
		ASSERT_EQ(add_head(5, IF_TYPE_LEARN_SRC, kOwnAddr, 8002), 0);
		learn(if_head_fd(7), kPeerAddr, 4006);
		learn(if_head_fd(5), kPeerAddr, 4002);
	}
	static void learn(if_head *h, u32 addr, u16 port)
	{
		h->src_addr = addr;
		h->src_port = port;
		h->learned = IF_NAT_LEARNED;
	}
	u32 count()
	{
		u32 n = 99;
		EXPECT_EQ(ioc(IF_IOC_NAT_COUNT, &n), 0);
		return n;
	}
	struct Info {
		u32 count;
		if_ioc_nat rec[5];
	};
};

TEST_F(LearnedSources, NatInfoReportsInIndexOrderAndMarksOnlyAfterTheCopy)
{
	EXPECT_EQ(count(), 2u);
	Info z{};
	EXPECT_EQ(ioc(IF_IOC_NAT_INFO, &z), 0) << "maximum 0";
	EXPECT_EQ(z.count, 0u);
	EXPECT_EQ(count(), 2u);

	Info info{};
	info.count = 5;
	kh_user_fault(&info.rec[0], sizeof info.rec);
	EXPECT_EQ(ioc(IF_IOC_NAT_INFO, &info), -EFAULT);
	kh_user_fault_clear();
	EXPECT_EQ(count(), 2u) << "nothing marked reported when the caller could not read it";

	info.count = 5;
	ASSERT_EQ(ioc(IF_IOC_NAT_INFO, &info), 0);
	ASSERT_EQ(info.count, 2u);
	EXPECT_EQ(info.rec[0].fd, 5);
	EXPECT_EQ(info.rec[0].port, 8002);
	EXPECT_EQ(info.rec[0].src_port, 4002);
	EXPECT_EQ(info.rec[1].fd, 7);
	EXPECT_EQ(info.rec[1].src_addr, kPeerAddr);
	EXPECT_EQ(count(), 0u);

	if_ioc_nat g{};
	g.fd = 5;
	ASSERT_EQ(ioc(IF_IOC_GET_NAT, &g), 0);
	EXPECT_EQ(g.addr, kOwnAddr);
	EXPECT_EQ(g.src_addr, 0u) << "reported source reads as 0 until a new one is learned";
	learn(if_head_fd(5), kPeerAddr, 4100);
	ASSERT_EQ(ioc(IF_IOC_GET_NAT, &g), 0);
	EXPECT_EQ(g.src_port, 4100);
	EXPECT_EQ(count(), 1u);
}

TEST_F(RelayCommands, StatPortReturnsTheFirstHeadInIndexOrder)
{
	ASSERT_EQ(set_gwapp_ranges(), 0);
	ASSERT_EQ(add_head(1, 0, kRelayAddr, 8002), 0); // outside the TDM range: listed
	ASSERT_EQ(add_head(2, 0, kOwnAddr, 8002), 0);
	if_head_fd(1)->rx = 11;
	if_head_fd(2)->rx = 22;
	if_head_fd(2)->mc_gen = 5;
	if_ioc_statport r{};
	r.port = 8002;
	ASSERT_EQ(ioc(IF_IOC_STAT_PORT, &r), 0);
	EXPECT_EQ(r.cnt.rx, 22u) << "slot heads come before list heads";
	EXPECT_EQ(r.cnt.mc_gen, 5u);
}

TEST_F(RelayCommands, VersionCommands)
{
	EXPECT_EQ(ioc(IF_IOC_VERSION_LEN, nullptr), 200);
	u32 len = 0;
	EXPECT_EQ(ioc(IF_IOC_VERSION_LEN, &len), 0);
	EXPECT_EQ(len, 24u);
	char text[32];
	memset(text, 'x', sizeof text);
	EXPECT_EQ(ioc(IF_IOC_VERSION, nullptr), 0);
	EXPECT_EQ(ioc(IF_IOC_VERSION, text), 0);
	EXPECT_STREQ(text, "2.0Ao, n-th ssrc filter");
	EXPECT_EQ(ioc(IF_IOC_VERSION, (void *)8), -EFAULT);
	kh_mem_fail_nth(1);
	EXPECT_EQ(ioc(IF_IOC_VERSION, text), -ENOMEM);
	kh_mem_fail_nth(0);
}

TEST_F(RelayCommands, CallerWithoutNetAdminIsRefused)
{
	kh_set_capable(0);
	EXPECT_EQ(ioc(IF_IOC_VERSION_LEN, nullptr), -EPERM);
	int err = 0;
	EXPECT_EQ(kh_chrdev_open(FASTVO_MAJOR, O_RDWR, &err), nullptr);
	EXPECT_EQ(err, -EPERM);
	kh_set_capable(1);
	EXPECT_EQ(ioc(IF_IOC_VERSION_LEN, nullptr), 200);
}

} // namespace
} // namespace fastvo_test
