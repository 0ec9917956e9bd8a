// The shared record header compiles as C++ (its static_asserts hold here
// too) and lays records out as gwapp writes them, byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "kmod/fastvo_ioctl.h"

namespace {

TEST(IoctlHeader, AddNodeRecordPutsFieldsAtTheirOffsets)
{
	if_ioc_node r{};
	r.fd = 0x11223344;
	r.dst_port = 0x5566;
	r.dst_hw.len = 6;
	r.tos = 0xb8;
	r.ttl = 128;
	r.dev = IF_DEV_DSP;
	unsigned char b[sizeof r];
	memcpy(b, &r, sizeof r);
	EXPECT_EQ(b[0], 0x44) << "processor byte order (little-endian)";
	EXPECT_EQ(b[28], 0x66);
	EXPECT_EQ(b[32], 6);
	EXPECT_EQ(b[40], 0xb8);
	EXPECT_EQ(b[41], 128);
	EXPECT_EQ(b[44], IF_DEV_DSP);
	EXPECT_EQ(sizeof(if_ioc_ranges) + 2 * sizeof(if_ioc_range), 28u);
	EXPECT_EQ(sizeof(crypto_run_req), 4412u) << "the crypto records come with it";
	EXPECT_STREQ(FASTVO_DEV_PATH, "/dev/vivizaz");
}

} // namespace
