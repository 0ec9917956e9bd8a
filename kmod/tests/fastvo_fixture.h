// A loaded fastvo module with its control device open, for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/netfilter_ipv4.h>
#include <linux/socket.h>
#include <linux/slab.h>
#include <asm/system.h>
#include "platform/kernel/khost.h"
#include "kmod/fastvo_ioctl.h"
#include "kmod/relay.h"
#include "kmod/fastvo.h"
}

namespace fastvo_test {

inline constexpr u32 kRelayAddr = IF_RELAY_LOCAL_ADDR; // 16.0.0.1
inline constexpr u32 kOwnAddr = 0xc0a80a02;            // 192.168.10.2
inline constexpr u32 kPeerAddr = 0xc0a80a63;           // 192.168.10.99

// The length is taken from the list and the rest of the record stays zero, so hw({0x02, 0, 0, 0,
// 0, 0x63}) gives len 6. The list must fit in h.addr.
inline if_ioc_hwaddr hw(std::initializer_list<u8> b)
{
	if_ioc_hwaddr h{};
	h.len = (u8)b.size();
	int i = 0;
	for (u8 x : b)
		h.addr[i++] = x;
	return h;
}

inline const if_ioc_hwaddr kNullMac = hw({0, 0, 0, 0, 0, 1});

// Loads the module afresh for each test and drives it through its ioctls. The count of live blocks
// is taken before init_module and compared after cleanup_module, so whatever a test sets up must
// be gone once the module unloads.
class Module : public ::testing::Test {
protected:
	long live_before = 0;
	file *dev = nullptr;

	void SetUp() override
	{
		kh_net_setup();
		live_before = kh_mem_live();
		ASSERT_EQ(init_module(), 0);
		int err = 0;
		dev = kh_chrdev_open(FASTVO_MAJOR, O_RDWR | O_NONBLOCK, &err);
		ASSERT_NE(dev, nullptr) << err;
	}

	void TearDown() override
	{
		// GoogleTest runs TearDown even when an ASSERT in SetUp failed, so dev can still be null
		// here.
		if (dev)
			kh_chrdev_close(dev);
		cleanup_module();
		EXPECT_EQ(kh_mem_live(), live_before) << "blocks leaked by the module";
		EXPECT_EQ(kh_netdev_refs("eth0"), 0);
		EXPECT_EQ(kh_netdev_refs("eth1"), 0);
		EXPECT_EQ(kh_netdev_refs("lo"), 0);
	}

	long ioc(unsigned cmd, const void *rec) { return kh_chrdev_ioctl(dev, cmd, (unsigned long)rec); }

	long set_ranges(std::vector<if_ioc_range> r)
	{
		// The record is a 4-byte count followed by 12 bytes per range; two ranges make 28 bytes.
		std::vector<u8> buf(4 + 12 * r.size());
		u32 n = (u32)r.size();
		memcpy(buf.data(), &n, 4);
		// An empty vector may return a null data pointer, which memcpy must not be given.
		if (!r.empty())
			memcpy(buf.data() + 4, r.data(), 12 * r.size());
		return ioc(IF_IOC_SET_RANGES, buf.data());
	}

	// gwapp's two ranges for n port slots.
	long set_gwapp_ranges(int n = 8)
	{
		// Four ports per slot with inclusive ends: n = 8 gives 50000 to 50031 and 8002 to 8033.
		return set_ranges({{0, kRelayAddr, 50000, (u16)(49999 + 4 * n)},
				   {0, kOwnAddr, 8002, (u16)(8001 + 4 * n)}});
	}

	long add_head(s32 fd, u32 type, u32 addr, u16 port, u32 ssrc = 0)
	{
		if_ioc_head r{};
		r.fd = fd;
		r.type = type;
		r.addr = addr;
		r.port = port;
		r.hw = kNullMac;
		r.ssrc = ssrc;
		return ioc(IF_IOC_ADD_HEAD, &r);
	}

	long add_node(s32 fd, u32 mode, u32 src, u16 sport, u32 dst, u16 dport, u32 devc,
		      u8 tos = 0, u8 ttl = 128)
	{
		if_ioc_node r{};
		r.fd = fd;
		r.mode = mode;
		r.src_addr = src;
		r.src_port = sport;
		r.src_hw = kNullMac;
		r.dst_addr = dst;
		r.dst_port = dport;
		r.dst_hw = hw({0x02, 0, 0, 0, 0, 0x63});
		r.tos = tos;
		r.ttl = ttl;
		r.dev = devc;
		return ioc(IF_IOC_ADD_NODE, &r);
	}

	long del_node(s32 fd, u32 dst, u16 dport)
	{
		if_ioc_delnode r{};
		r.fd = fd;
		r.dst_addr = dst;
		r.dst_port = dport;
		return ioc(IF_IOC_DEL_NODE, &r);
	}

	long add_group(s32 fd, u32 type, u32 addr, u16 port, u32 gaddr = 0, u16 gport = 0)
	{
		if_ioc_group r{};
		r.fd = fd;
		r.type = type;
		r.addr = addr;
		r.port = port;
		r.hw = hw({0x01, 0x00, 0x5e, 0x01, 0x01, 0x01});
		r.gen_addr = gaddr;
		r.gen_port = gport;
		r.gen_hw = hw({0x00, 0x1a, 0x4d, 0, 0, 1});
		return ioc(IF_IOC_ADD_GROUP, &r);
	}

	long del_group(s32 fd, u32 type, u32 gaddr = 0, u16 gport = 0)
	{
		if_ioc_delgroup r{};
		r.fd = fd;
		r.type = type;
		r.gen_addr = gaddr;
		r.gen_port = gport;
		return ioc(IF_IOC_DEL_GROUP, &r);
	}

	long get_head(s32 fd, u32 addr, u16 port, if_ioc_gethead *out = nullptr)
	{
		if_ioc_gethead r{};
		r.fd = fd;
		r.addr = addr;
		r.port = port;
		long rc = ioc(IF_IOC_GET_HEAD, &r);
		// The record is copied out whatever rc says, so check rc before using it.
		if (out)
			*out = r;
		return rc;
	}

	long fd_cmd(unsigned cmd, s32 fd)
	{
		if_ioc_fd r{fd};
		return ioc(cmd, &r);
	}

	long target_cmd(unsigned cmd, u32 addr, u16 port)
	{
		if_ioc_target r{};
		r.addr = addr;
		r.port = port;
		return ioc(cmd, &r);
	}

	// Reopens the device after a release.
	void reopen()
	{
		kh_chrdev_close(dev);
		int err = 0;
		// dev is overwritten even on failure; a null then keeps TearDown from closing the old
		// handle twice.
		dev = kh_chrdev_open(FASTVO_MAJOR, O_RDWR, &err);
		ASSERT_NE(dev, nullptr);
	}
};

} // namespace fastvo_test
