// Replay window and packet-index estimators.
#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include "kmod/replay.h"
}

namespace {

TEST(ReplayWindow, SixtyFourWindowAcceptsNewAndInsideOnceRefusesOld)
{
	rp_window w;
	rp_init(&w, 64);
	// Highest recorded index H is delta 0 after the first add.
	ASSERT_EQ(rp_check(&w, 0), RP_OK);
	rp_add(&w, 0);
	EXPECT_EQ(rp_check(&w, 0), RP_REPLAY) << "the highest itself is a replay once recorded";
	EXPECT_EQ(rp_check(&w, 1), RP_OK);
	EXPECT_EQ(rp_check(&w, -63), RP_OK);
	rp_add(&w, -63);
	EXPECT_EQ(rp_check(&w, -63), RP_REPLAY);
	EXPECT_EQ(rp_check(&w, -64), RP_OLD);
	// H + 1 becomes the highest: everything moves down by one.
	rp_add(&w, 1);
	EXPECT_EQ(rp_check(&w, 0), RP_REPLAY);
	EXPECT_EQ(rp_check(&w, -1), RP_REPLAY) << "old highest";
	EXPECT_EQ(rp_check(&w, -63), RP_OK) << "old H-62 was never seen";
	EXPECT_EQ(rp_check(&w, -64), RP_OLD) << "old H-63 fell out";
}

TEST(ReplayWindow, ShiftAcrossWordsKeepsEveryBit)
{
	// Mark a pattern, shift by amounts that cross word boundaries, and
	// compare against a plain bool model.
	for (int size : {40, 64, 100, 128, 256}) {
		for (int n : {1, 5, 31, 32, 33, 64, 65, 200}) {
			rp_window w;
			win_init(&w, size);
			std::vector<int> model(size);
			for (int p = 0; p < size; p += 3) {
				win_set_bit(&w, p, 1);
				model[p] = 1;
			}
			win_shift_left(&w, n);
			for (int p = 0; p < size; p++) {
				int want = p + n < size ? model[p + n] : 0;
				ASSERT_EQ(win_get_bit(&w, p), want) << "size " << size << " n " << n << " p " << p;
			}
		}
	}
}

TEST(ReplayWindow, BigDeltaClearsAndSetsOnlyTop)
{
	rp_window w;
	rp_init(&w, 256);
	for (int d = -200; d <= 0; d += 7)
		rp_add(&w, d);
	rp_add(&w, 300);
	for (int p = 0; p < 255; p++)
		ASSERT_EQ(win_get_bit(&w, p), 0) << p;
	EXPECT_EQ(win_get_bit(&w, 255), 1);
}

TEST(ReplayWindow, InitClampsSizeAndWords)
{
	rp_window w;
	win_init(&w, 1000);
	EXPECT_EQ(w.size, 256);
	EXPECT_EQ(w.words, 8);
	win_init(&w, 40);
	EXPECT_EQ(w.size, 40);
	EXPECT_EQ(w.words, 2);
	win_set_bit(&w, 40, 1);
	EXPECT_EQ(win_get_bit(&w, 40), 0) << "positions at or above size are ignored";
	EXPECT_EQ(w.bitmap[1], 0u);
	win_set_bit(&w, 0, 1);
	EXPECT_EQ(w.bitmap[0], 0x80000000u) << "position 0 is the top bit of word 0";
}

struct RtpEstimateCase {
	u32 roc;
	u16 s_l;
	u16 seq;
	u32 want_roc;
	s32 want_delta;
};

class RtpEstimate : public testing::TestWithParam<RtpEstimateCase> {};

TEST_P(RtpEstimate, FollowsRolloverRules)
{
	const auto &c = GetParam();
	srtp_pkd p{};
	pid_rtp_init(&p, c.roc, c.s_l, 128);
	p.packets = 1;
	u32 roc;
	u16 seq;
	EXPECT_EQ(pid_rtp_estimate(&p, c.seq, &roc, &seq), c.want_delta);
	EXPECT_EQ(roc, c.want_roc);
	EXPECT_EQ(seq, c.seq);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtpEstimate,
	testing::Values(RtpEstimateCase{7, 65530, 3, 8, 9},      // next rollover
			RtpEstimateCase{7, 5, 65533, 6, -8},     // previous rollover
			RtpEstimateCase{7, 100, 90, 7, -10},     // just behind
			RtpEstimateCase{7, 100, 32868, 7, 32768}, // exactly half ahead stays
			RtpEstimateCase{7, 40000, 7232, 7, -32768},
			RtpEstimateCase{7, 40000, 7231, 8, 32767}));

TEST(RtpIndex, FirstPacketOfFreshSessionTakesItsSeq)
{
	srtp_pkd p{};
	pid_rtp_init(&p, 0, 0, 128);
	u32 roc;
	u16 seq;
	s32 d = pid_rtp_estimate(&p, 40000, &roc, &seq);
	EXPECT_EQ(d, 40000);
	EXPECT_EQ(roc, 0u);
	pid_rtp_add(&p, d);
	EXPECT_EQ(p.s_l, 40000);
	EXPECT_EQ(p.roc, 0u);
}

TEST(RtpIndex, FirstPacketOfSessionGivenSeqIsPlacedAgainstIt)
{
	srtp_pkd p{};
	pid_rtp_init(&p, 3, 65000, 128);
	u32 roc;
	u16 seq;
	s32 d = pid_rtp_estimate(&p, 65000, &roc, &seq);
	EXPECT_EQ(d, 0);
	EXPECT_EQ(rp_check(&p.win, d), RP_OK);
	d = pid_rtp_estimate(&p, 10, &roc, &seq);
	EXPECT_EQ(roc, 4u);
	EXPECT_EQ(d, 546);
}

TEST(RtpIndex, AddRollsOverAndCarriedRocJumpsSeveral)
{
	srtp_pkd p{};
	pid_rtp_init(&p, 2, 65535, 64);
	EXPECT_EQ(pid_rtp_add(&p, 1), (3u << 16) | 0u);
	EXPECT_EQ(pid_rtp_add(&p, 0), (3u << 16) | 0u) << "no advance for delta 0";
	EXPECT_EQ(pid_rtp_add(&p, -5), (3u << 16) | 0u);
	// A carried ROC three rollovers ahead.
	s32 d = pid_rtp_update(&p, 6, 17);
	EXPECT_EQ(d, 3 * 65536 + 17);
	pid_rtp_add(&p, d);
	EXPECT_EQ(p.roc, 6u);
	EXPECT_EQ(p.s_l, 17);
	EXPECT_EQ(pid_rtp_update(&p, 5, 17), -65536);
}

TEST(RtcpIndex, EstimateAcrossWrap)
{
	srtp_pkd p{};
	pid_rtcp_init(&p, 64);
	EXPECT_EQ(pid_rtcp_estimate(&p, 77), 77) << "no packet counted: raw index";
	p.packets = 1;
	p.index = 0x7fffffff;
	EXPECT_EQ(pid_rtcp_estimate(&p, 2), 3);
	EXPECT_EQ(pid_rtcp_estimate(&p, 0x7ffffff0), -15);
	p.index = 10;
	EXPECT_EQ(pid_rtcp_estimate(&p, 0x7ffffffb), -15) << "before the wrap";
	EXPECT_EQ(pid_rtcp_estimate(&p, 5), -5);
	EXPECT_EQ(pid_rtcp_estimate(&p, 20), 10);
	p.index = 0x7fffffff;
	EXPECT_EQ(pid_rtcp_add(&p, 1), 0u);
}

TEST(EspIndex, SignedDistanceModulo32)
{
	esp_seqno h{0, 0};
	EXPECT_EQ(pid_esp_estimate(&h, 5), 5);
	h = {0xfffffffe, 3};
	EXPECT_EQ(pid_esp_estimate(&h, 1), 3);
	EXPECT_EQ(pid_esp_estimate(&h, 0xfffffff0), -14);
}

} // namespace
