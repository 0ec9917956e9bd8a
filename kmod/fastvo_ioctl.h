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

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdint.h>
#endif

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
#define PRX_IOC_SIGNAL 50
#define PRX_IOC_SIGSVR 51
#define PRX_IOC_SIGCLI 52
#define PRX_IOC_MEDIA 55
#define PRX_IOC_MEDCLI 56
#define PRX_IOC_TRCCOUNT 57
#define PRX_IOC_HWADDR 58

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

/* RFC 2833 (commands 18 to 20). */
#define RFC2833_SET_SEND 0x100 /* command 18: the send side, else the receive side */
#define RFC2833_SET_ON 0x01    /* set up; without it the side is only cleared */
#define RFC2833_RCV_CONSUME 0x02
#define RFC2833_RCV_SSRC 0x04
#define RFC2833_RCV_SOURCE 0x08
#define RFC2833_RCV_NEED_START 0x10
#define RFC2833_PT_EVENT 0x20
#define RFC2833_PT_TONE 0x40
#define RFC2833_PT_RED 0x80

struct if_ioc_rfc2833_set { /* command 18 */
	uint32_t fd;
	uint32_t flags;
	uint8_t event_pt;
	uint8_t tone_pt;
	uint8_t red_pt;
	uint8_t end_reps;
	uint16_t ptime;
	uint16_t pad;
	uint32_t ssrc;
	uint32_t src_addr;
	uint16_t src_port;
	uint8_t rsv[10];
};

struct if_ioc_rfc2833_signal { /* commands 19 (out) and 20 (in) */
	uint32_t relay_id;
	uint32_t kind;	   /* 0 event, else tone */
	uint32_t sig_id;   /* 19: entries waiting; 20: the signal's id */
	uint32_t stop;	   /* 20: non-zero stops the signal sig_id */
	uint8_t event;	   /* a tone: bytes 16-17 are its duration in ms */
	uint8_t volume;	   /* bit 0 end (19), bits 2-7 volume */
	uint16_t duration; /* 19: timestamp units; 20: ms */
	uint32_t tone;
};

#define RFC2833_SEND_MAX 15

struct if_ioc_rfc2833_send { /* command 20 */
	uint32_t fd;
	uint32_t count; /* in: low 4 bits; out: records that succeeded */
	struct if_ioc_rfc2833_signal sig[];
};

/* ipdump (commands 40, 41). */
#define IPDUMP_RX 0x01
#define IPDUMP_TX 0x02
#define IPDUMP_SRC 0x04
#define IPDUMP_DEST 0x08
#define IPDUMP_BEFORE_CR 0x10
#define IPDUMP_AFTER_CR 0x20

struct if_ioc_ipdump_add { /* command 40 */
	uint8_t proto;
	uint8_t pad[3];
	uint32_t mode;
	uint16_t first_port;
	uint16_t pad2;
	uint16_t last_port;
	uint16_t pad3;
	uint32_t addr; /* 0 = any */
	uint32_t collector;
	uint8_t collector_hw[6];
	uint8_t pad4[2];
};

struct if_ioc_ipdump_del { /* command 41 */
	uint8_t proto;
	uint8_t pad[3];
	uint32_t mode; /* 0: every rule of the protocol */
	uint16_t port;
	uint16_t pad2;
	uint32_t rsv;
	uint32_t addr;
};

/* ipblock (commands 45 to 48); command 45 takes one u32, bit 0 the order. */
#define IPBLOCK_DENY 0
#define IPBLOCK_ALLOW 1
#define IPBLOCK_ALLOW_TO_DENY 0x1
#define IPBLOCK_ALL_PROTOCOLS 256

struct if_ioc_ipblock { /* commands 46 and 47 */
	uint8_t table; /* 0 DENY, else ALLOW */
	uint8_t pad;
	uint16_t proto;
	uint16_t first_port;
	uint16_t last_port;
	uint32_t first_addr;
	uint32_t last_addr;
	uint32_t netmask;
};

struct if_ioc_ipblock_get { /* command 48, in and out */
	uint32_t order; /* out, index negative */
	int32_t index;
	uint8_t table;
	uint8_t pad;
	uint16_t proto;
	uint16_t first_port;
	uint16_t last_port;
	uint32_t first_addr;
	uint32_t last_addr;
	uint32_t netmask;
	uint32_t hits;
};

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

/* Proxy commands 50 to 58: an endpoint is address, port, hardware address. */
struct prx_ioc_ep {
	uint32_t addr;
	uint16_t port;
	uint16_t pad;
	struct if_ioc_hwaddr hw;
};

struct prx_ioc_signal { /* 50 */
	uint32_t op; /* 0 on, else off */
	struct prx_ioc_ep self;
};

#define PRX_SIGSVR_FF 0x1 /* seize the first free client, else the least loaded */

struct prx_ioc_sigsvr { /* 51 */
	uint32_t op; /* 0 add, else delete */
	uint32_t flags;
	uint8_t proto;
	uint8_t pad[3];
	struct prx_ioc_ep svr;
};

struct prx_ioc_sigcli { /* 52 */
	uint32_t op;
	uint32_t unused;
	uint8_t proto;
	uint8_t dir; /* 1 rx, 0x10 tx, else txrx */
	uint16_t pad;
	int32_t order;
	uint16_t max_ch;
	uint16_t pad2;
	struct prx_ioc_ep svr;
	struct prx_ioc_ep cli;
};

struct prx_ioc_media { /* 55 */
	uint32_t op;
	struct prx_ioc_ep self;
	struct prx_ioc_ep nexthop;
};

struct prx_ioc_medcli { /* 56 */
	uint32_t op;
	struct prx_ioc_ep cli;
	uint16_t first_port;
	uint16_t last_port;
};

struct prx_ioc_hwaddr { /* 58 */
	uint32_t op; /* 0 add or update, 1 delete */
	uint32_t addr;
	uint16_t unused;
	uint16_t pad;
	uint8_t len;
	uint8_t hw[6];
	uint8_t pad2;
	uint32_t timeout; /* seconds */
};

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
FASTVO_CHECK(sizeof(struct if_ioc_rfc2833_set) == 36);
FASTVO_CHECK(FASTVO_OFF(if_ioc_rfc2833_set, event_pt) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_rfc2833_set, end_reps) == 11);
FASTVO_CHECK(FASTVO_OFF(if_ioc_rfc2833_set, ptime) == 12);
FASTVO_CHECK(FASTVO_OFF(if_ioc_rfc2833_set, ssrc) == 16);
FASTVO_CHECK(FASTVO_OFF(if_ioc_rfc2833_set, src_addr) == 20);
FASTVO_CHECK(FASTVO_OFF(if_ioc_rfc2833_set, src_port) == 24);
FASTVO_CHECK(sizeof(struct if_ioc_rfc2833_signal) == 24);
FASTVO_CHECK(FASTVO_OFF(if_ioc_rfc2833_signal, sig_id) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_rfc2833_signal, stop) == 12);
FASTVO_CHECK(FASTVO_OFF(if_ioc_rfc2833_signal, event) == 16);
FASTVO_CHECK(FASTVO_OFF(if_ioc_rfc2833_signal, volume) == 17);
FASTVO_CHECK(FASTVO_OFF(if_ioc_rfc2833_signal, duration) == 18);
FASTVO_CHECK(FASTVO_OFF(if_ioc_rfc2833_signal, tone) == 20);
FASTVO_CHECK(sizeof(struct if_ioc_rfc2833_send) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_rfc2833_send, sig) == 8);
FASTVO_CHECK(sizeof(struct if_ioc_ipdump_add) == 32);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipdump_add, mode) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipdump_add, first_port) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipdump_add, last_port) == 12);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipdump_add, addr) == 16);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipdump_add, collector) == 20);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipdump_add, collector_hw) == 24);
FASTVO_CHECK(sizeof(struct if_ioc_ipdump_del) == 20);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipdump_del, mode) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipdump_del, port) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipdump_del, addr) == 16);
FASTVO_CHECK(sizeof(struct if_ioc_ipblock) == 20);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock, proto) == 2);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock, first_port) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock, last_port) == 6);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock, first_addr) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock, last_addr) == 12);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock, netmask) == 16);
FASTVO_CHECK(sizeof(struct if_ioc_ipblock_get) == 32);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock_get, index) == 4);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock_get, table) == 8);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock_get, proto) == 10);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock_get, first_port) == 12);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock_get, last_port) == 14);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock_get, first_addr) == 16);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock_get, last_addr) == 20);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock_get, netmask) == 24);
FASTVO_CHECK(FASTVO_OFF(if_ioc_ipblock_get, hits) == 28);

FASTVO_CHECK(sizeof(struct prx_ioc_ep) == 16);
FASTVO_CHECK(FASTVO_OFF(prx_ioc_ep, hw) == 8);
FASTVO_CHECK(sizeof(struct prx_ioc_signal) == 20);
FASTVO_CHECK(sizeof(struct prx_ioc_sigsvr) == 28);
FASTVO_CHECK(FASTVO_OFF(prx_ioc_sigsvr, proto) == 8);
FASTVO_CHECK(FASTVO_OFF(prx_ioc_sigsvr, svr) == 12);
FASTVO_CHECK(sizeof(struct prx_ioc_sigcli) == 52);
FASTVO_CHECK(FASTVO_OFF(prx_ioc_sigcli, dir) == 9);
FASTVO_CHECK(FASTVO_OFF(prx_ioc_sigcli, order) == 12);
FASTVO_CHECK(FASTVO_OFF(prx_ioc_sigcli, max_ch) == 16);
FASTVO_CHECK(FASTVO_OFF(prx_ioc_sigcli, svr) == 20);
FASTVO_CHECK(FASTVO_OFF(prx_ioc_sigcli, cli) == 36);
FASTVO_CHECK(sizeof(struct prx_ioc_media) == 36);
FASTVO_CHECK(FASTVO_OFF(prx_ioc_media, nexthop) == 20);
FASTVO_CHECK(sizeof(struct prx_ioc_medcli) == 24);
FASTVO_CHECK(FASTVO_OFF(prx_ioc_medcli, first_port) == 20);
FASTVO_CHECK(sizeof(struct prx_ioc_hwaddr) == 24);
FASTVO_CHECK(FASTVO_OFF(prx_ioc_hwaddr, len) == 12);
FASTVO_CHECK(FASTVO_OFF(prx_ioc_hwaddr, hw) == 13);
FASTVO_CHECK(FASTVO_OFF(prx_ioc_hwaddr, timeout) == 20);

#undef FASTVO_OFF
#undef FASTVO_CHECK

#include "kmod/crypto_ioctl.h"

#endif
