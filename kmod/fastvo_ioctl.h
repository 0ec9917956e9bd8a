/*
 * The control device "/dev/vivizaz" and the /proc/driver files of the
 * fastvo module, as gwapp and the module both see them: command numbers,
 * the records of the relay commands, and the formats gwapp parses.  The
 * crypto, ESP and SRTP records are in kmod/crypto_ioctl.h, included here.
 *
 * Records are in the processor's byte order; IPv4 addresses and ports are
 * host-order numbers (16.0.0.1 is 0x10000001).  A hardware-address field
 * is a length byte and 7 bytes of room.  Offsets not named are padding.
 * The command number is the ioctl request itself.
 */
#ifndef KMOD_FASTVO_IOCTL_H
#define KMOD_FASTVO_IOCTL_H

#include <stdint.h>

#define FASTVO_DEV_NAME "vivizaz"
#define FASTVO_DEV_PATH "/dev/vivizaz"
#define FASTVO_MAJOR 238

/* Relay commands (run with interrupts masked in the module). */
#define IF_IOC_SET_RANGES 0
#define IF_IOC_ADD_HEAD 1
#define IF_IOC_DEL_HEAD 2
#define IF_IOC_ADD_GROUP 3
#define IF_IOC_DEL_GROUP 4
#define IF_IOC_ADD_NODE 5
#define IF_IOC_DEL_NODE 6
#define IF_IOC_GET_HEAD 7
#define IF_IOC_SET_TYPE 8
#define IF_IOC_NAT_COUNT 9
#define IF_IOC_NAT_INFO 10
#define IF_IOC_FIND_HEAD 11
#define IF_IOC_RESET_NODES 12
#define IF_IOC_PROF_ON 13
#define IF_IOC_PROF_OFF 14
#define IF_IOC_VERSION_LEN 15
#define IF_IOC_VERSION 16
#define IF_IOC_TRACE 17
#define IF_IOC_RFC2833_SET 18
#define IF_IOC_RFC2833_RECV 19
#define IF_IOC_RFC2833_SEND 20
#define IF_IOC_SET_SSRC 21
#define IF_IOC_GET_NAT 22
#define IF_IOC_STAT_PORT 23
#define IF_IOC_STAT_TARGET 24
#define IF_IOC_IPDUMP_ADD 40
#define IF_IOC_IPDUMP_DEL 41
#define IF_IOC_IPBLOCK_ORDER 45
#define IF_IOC_IPBLOCK_ADD 46
#define IF_IOC_IPBLOCK_DEL 47
#define IF_IOC_IPBLOCK_GET 48
#define PRX_IOC_FIRST 50
#define PRX_IOC_LAST 99

/* Head type flags (commands 1, 3, 7, 8). */
#define IF_TYPE_LEARN_SRC 0x01
#define IF_TYPE_FIXED_SSRC 0x02
#define IF_TYPE_GEN 0x04 /* command 3 and 4: a generation target follows */
#define IF_TYPE_LOOP_MC 0x08
#define IF_TYPE_RTCP 0x10
#define IF_TYPE_SRTP 0x20
#define IF_TYPE_LEARN_SSRC 0x40

/* Node mode flags and device codes (command 5). */
#define IF_MODE_RTCP 0x01
#define IF_MODE_2 0x02
#define IF_MODE_4 0x04
#define IF_MODE_8 0x08
#define IF_MODE_UC_LOOP 0x40
#define IF_DEV_NET 1 /* eth0 */
#define IF_DEV_DSP 2 /* eth1 */

/* The relay-side address gwapp gives the TDM range, and the range bases. */
#define IF_RELAY_LOCAL_ADDR 0x10000001u /* 16.0.0.1 */
#define IF_TDM_FIRST_PORT 50000
#define IF_DSP_FIRST_PORT 8002

#define IF_HWADDR_ROOM 7

struct if_ioc_hwaddr {
	uint8_t len;
	uint8_t addr[IF_HWADDR_ROOM];
};

struct if_ioc_range { /* an entry of command 0 */
	uint32_t reserved;
	uint32_t addr;
	uint16_t first;
	uint16_t last;
};

#define IF_IOC_RANGES_MAX 64 /* entries of one command 0 */

struct if_ioc_ranges { /* command 0: 4 + 12 per range */
	uint32_t count;
	struct if_ioc_range range[];
};

struct if_ioc_head { /* command 1 */
	int32_t fd;
	uint32_t type;
	uint32_t addr;
	uint16_t port;
	uint16_t pad;
	struct if_ioc_hwaddr hw;
	uint32_t ssrc; /* type 0x02: the SSRC; type 0x40: the learn threshold */
};

struct if_ioc_fd { /* command 2 */
	int32_t fd;
};

struct if_ioc_group { /* command 3 */
	int32_t fd;
	uint32_t type;
	uint32_t addr;
	uint16_t port;
	uint16_t pad;
	struct if_ioc_hwaddr hw;
	uint32_t gen_addr;
	uint16_t gen_port;
	uint16_t pad2;
	struct if_ioc_hwaddr gen_hw;
};

struct if_ioc_delgroup { /* command 4 */
	int32_t fd;
	uint32_t type;
	uint32_t gen_addr;
	uint16_t gen_port;
	uint16_t pad;
	struct if_ioc_hwaddr gen_hw; /* not read */
};

struct if_ioc_node { /* command 5 */
	int32_t fd;
	uint32_t mode;
	uint32_t src_addr;
	uint16_t src_port;
	uint16_t pad;
	struct if_ioc_hwaddr src_hw;
	uint32_t dst_addr;
	uint16_t dst_port;
	uint16_t pad2;
	struct if_ioc_hwaddr dst_hw;
	uint8_t tos;
	uint8_t ttl;
	uint16_t pad3;
	uint32_t dev;
	uint32_t extra;
};

struct if_ioc_delnode { /* command 6 */
	int32_t fd;
	uint32_t dst_addr;
	uint16_t dst_port;
	uint16_t pad;
	uint32_t rsv[2];
};

struct if_ioc_gethead { /* command 7, in and out */
	int32_t fd;
	uint32_t addr;
	uint16_t port;
	uint16_t pad;
	uint32_t rsv[2];
	uint32_t type;
};

struct if_ioc_settype { /* command 8 */
	int32_t fd;
	uint32_t type;
};

struct if_ioc_nat { /* the learned-source record of commands 10 and 22 */
	int32_t fd;
	uint32_t addr;
	uint16_t port;
	uint16_t pad;
	uint32_t rsv[2];
	uint32_t src_addr;
	uint16_t src_port;
	uint16_t pad2;
	uint32_t rsv2[2];
};

struct if_ioc_natinfo { /* command 10: 4 + 36 per record */
	uint32_t count; /* in: the maximum; out: records written */
	struct if_ioc_nat rec[];
};

struct if_ioc_target { /* commands 11 and 12 */
	uint32_t addr;
	uint16_t port;
	uint16_t pad;
	uint32_t rsv[2];
};

struct if_ioc_ssrc { /* command 21 */
	int32_t fd;
	uint32_t ssrc;
};

struct if_ioc_counters {
	uint32_t rx, tx, drop, drop_ssrc, mc_gen;
};

struct if_ioc_statport { /* command 23 */
	uint16_t port;
	uint16_t pad;
	struct if_ioc_counters cnt;
};

struct if_ioc_stattarget { /* command 24 */
	uint32_t addr;
	uint16_t port;
	uint16_t pad;
	struct if_ioc_counters cnt;
};

struct if_ioc_trace { /* command 17: the text follows the header */
	uint32_t pid;
	uint32_t size;
	char text[];
};
#define IF_TRACE_MIN_SIZE 12288

/* /proc/driver files (paths under the /proc root) and the lines gwapp reads. */
#define FASTVO_PROC_STAT "driver/relay_stat"
#define FASTVO_PROC_PORTS "driver/relay_ports"
#define FASTVO_PROC_DUMP "driver/relay_dump"
#define FASTVO_PROC_CRYPT "driver/relay_crypt"
#define FASTVO_PROC_SRTP "driver/relay_srtp"
#define FASTVO_PROC_IPDUMP "driver/relay_ipdump"
#define FASTVO_PROC_IPBLOCK "driver/relay_ipblock"

#define RELAY_STAT_VERSION_FMT "VERSION=%s\n\r"
#define RELAY_STAT_CPU_FMT "CPU: %lu %lu\n\r"
#define RELAY_STAT_TOTAL_FMT "TOTAL PACKETS: %lu %lu %lu %lu %lu\n\r"
#define RELAY_PORTS_TITLE                                                                          \
	"P_NUM:         RX         TX       DROP  DROP_SSRC    DROP_CR     MC_GEN\n\r"
#define RELAY_PORTS_LINE_FMT "%5u: %10lu %10lu %10lu %10lu %10lu %10lu\n\r"
#define RELAY_DUMP_ARM_FMT "ip=%x port=%d %s dir=%s %s"
#define RELAY_DUMP_HEAD_FMT "ip=%d.%d.%d.%d port=%d %s %s %s dev_len= %d time= %ul %ul\n\r"
#define RELAY_DUMP_EMPTY "empty"
#define RELAY_DUMP_PACKET "packet:"
#define RELAY_INFO_RX_FMT " [RX INFO(index=%d)]\n\r"
#define RELAY_INFO_RX_END " [RX INFO(end)]\n\r"
#define RELAY_INFO_TX_FMT " [TX INFO(index=%d)]\n\r"
#define RELAY_INFO_TX_END " [TX INFO(end)]\n\r"

#ifdef __cplusplus
#define FASTVO_CHECK(c) static_assert(c, #c)
#else
#define FASTVO_CHECK(c) _Static_assert(c, #c)
#endif
#define FASTVO_OFF(t, f) __builtin_offsetof(struct t, f)

FASTVO_CHECK(sizeof(struct if_ioc_hwaddr) == 8);
FASTVO_CHECK(sizeof(struct if_ioc_range) == 12);
FASTVO_CHECK(FASTVO_OFF(if_ioc_range, addr) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_range, first) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_range, last) == 10);
FASTVO_CHECK(sizeof(struct if_ioc_ranges) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ranges, range) == 4);
FASTVO_CHECK(sizeof(struct if_ioc_head) == 28);
FASTVO_CHECK(FASTVO_OFF(if_ioc_head, type) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_head, addr) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_head, port) == 12);
FASTVO_CHECK(FASTVO_OFF(if_ioc_head, hw) == 16);
FASTVO_CHECK(FASTVO_OFF(if_ioc_head, ssrc) == 24);
FASTVO_CHECK(sizeof(struct if_ioc_fd) == 4);
FASTVO_CHECK(sizeof(struct if_ioc_group) == 40);
FASTVO_CHECK(FASTVO_OFF(if_ioc_group, addr) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_group, port) == 12);
FASTVO_CHECK(FASTVO_OFF(if_ioc_group, hw) == 16);
FASTVO_CHECK(FASTVO_OFF(if_ioc_group, gen_addr) == 24);
FASTVO_CHECK(FASTVO_OFF(if_ioc_group, gen_port) == 28);
FASTVO_CHECK(FASTVO_OFF(if_ioc_group, gen_hw) == 32);
FASTVO_CHECK(sizeof(struct if_ioc_delgroup) == 24);
FASTVO_CHECK(FASTVO_OFF(if_ioc_delgroup, gen_addr) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_delgroup, gen_port) == 12);
FASTVO_CHECK(FASTVO_OFF(if_ioc_delgroup, gen_hw) == 16);
FASTVO_CHECK(sizeof(struct if_ioc_node) == 52);
FASTVO_CHECK(FASTVO_OFF(if_ioc_node, mode) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_node, src_addr) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_node, src_port) == 12);
FASTVO_CHECK(FASTVO_OFF(if_ioc_node, src_hw) == 16);
FASTVO_CHECK(FASTVO_OFF(if_ioc_node, dst_addr) == 24);
FASTVO_CHECK(FASTVO_OFF(if_ioc_node, dst_port) == 28);
FASTVO_CHECK(FASTVO_OFF(if_ioc_node, dst_hw) == 32);
FASTVO_CHECK(FASTVO_OFF(if_ioc_node, tos) == 40);
FASTVO_CHECK(FASTVO_OFF(if_ioc_node, ttl) == 41);
FASTVO_CHECK(FASTVO_OFF(if_ioc_node, dev) == 44);
FASTVO_CHECK(FASTVO_OFF(if_ioc_node, extra) == 48);
FASTVO_CHECK(sizeof(struct if_ioc_delnode) == 20);
FASTVO_CHECK(FASTVO_OFF(if_ioc_delnode, dst_addr) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_delnode, dst_port) == 8);
FASTVO_CHECK(sizeof(struct if_ioc_gethead) == 24);
FASTVO_CHECK(FASTVO_OFF(if_ioc_gethead, addr) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_gethead, port) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_gethead, type) == 20);
FASTVO_CHECK(sizeof(struct if_ioc_settype) == 8);
FASTVO_CHECK(sizeof(struct if_ioc_nat) == 36);
FASTVO_CHECK(FASTVO_OFF(if_ioc_nat, addr) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_nat, port) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_nat, src_addr) == 20);
FASTVO_CHECK(FASTVO_OFF(if_ioc_nat, src_port) == 24);
FASTVO_CHECK(sizeof(struct if_ioc_natinfo) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_natinfo, rec) == 4);
FASTVO_CHECK(sizeof(struct if_ioc_target) == 16);
FASTVO_CHECK(FASTVO_OFF(if_ioc_target, port) == 4);
FASTVO_CHECK(sizeof(struct if_ioc_ssrc) == 8);
FASTVO_CHECK(sizeof(struct if_ioc_statport) == 24);
FASTVO_CHECK(FASTVO_OFF(if_ioc_statport, cnt.rx) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_statport, cnt.mc_gen) == 20);
FASTVO_CHECK(sizeof(struct if_ioc_stattarget) == 28);
FASTVO_CHECK(FASTVO_OFF(if_ioc_stattarget, port) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_stattarget, cnt.rx) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_stattarget, cnt.mc_gen) == 24);
FASTVO_CHECK(sizeof(struct if_ioc_trace) == 8);

#undef FASTVO_OFF
#undef FASTVO_CHECK

#include "kmod/crypto_ioctl.h"

#endif
