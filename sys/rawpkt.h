// Raw Ethernet and IP packet services.
//
// Frames UDP datagrams, ARP requests and ICMP echoes by hand and sends
// them on packet sockets bound to the board's interfaces, so a datagram
// can go straight to a next-hop MAC the caller already knows, and a peer's
// MAC can be resolved before a DSP channel is programmed. Interfaces are
// numbered 0 "eth0", 1 "wan0", 2 "eth1" (ARP and ICMP know only 0 and 1).
//
// The contexts (sockets, interface entries) are made on first use and
// kept: an interface address that changes later is not seen.
#pragma once

#include <cstdint>
#include <sys/time.h>

struct sockaddr_in;

// Largest payload raw_udp_sendto frames (a 1448-byte frame buffer).
constexpr uint32_t RAW_UDP_MAX_PAYLOAD = 1406;

// raw_udp_sendto results besides the byte count.
enum RawUdpError : int32_t {
    RAW_ERR_SOCKTYPE = -1, // fd's type unreadable or not SOCK_DGRAM
    RAW_ERR_NOCHECK = -2,  // SO_NO_CHECK unreadable
    RAW_ERR_TOS = -3,      // IP_TOS unreadable
    RAW_ERR_TTL = -4,      // IP_TTL unreadable
    RAW_ERR_SOCKNAME = -5, // getsockname failed
    RAW_ERR_CONTEXT = -6,  // raw socket could not be made
    RAW_ERR_IFACE = -7,    // iface not 0, 1 or 2
    RAW_ERR_NOENTRY = -8,  // the interface did not exist
    RAW_ERR_SEND = -9,     // the raw send failed or sent nothing
    RAW_ERR_TOOLONG = -10, // payload above RAW_UDP_MAX_PAYLOAD
};

// Sends buf as one UDP datagram from fd's address and port to `to`, framed
// for nexthop_mac, out of iface. A datagram to the interface's own address
// goes through plain sendto. Returns the frame length (payload + 42), the
// sendto result on the direct path, or a RawUdpError.
int32_t raw_udp_sendto(int32_t fd, int32_t iface, const void* buf, uint32_t len, int32_t flags,
                       const struct sockaddr_in* to, uint32_t tolen, const uint8_t nexthop_mac[6]);

// MAC and host-order address of an interface's entry (either may be null).
// 0, -1 (context), -2 (bad iface or no entry).
int32_t get_if_addr(int32_t iface, uint8_t* mac, uint32_t* addr);

// arp_resolve flags.
constexpr uint32_t ARP_SEND = 1;        // send a request
constexpr uint32_t ARP_WAIT = 2;        // wait for the reply, return the MAC
constexpr uint32_t ARP_WAIT_STRICT = 4; // as ARP_WAIT; sender MAC must be the frame's source

// 0 sent or MAC returned; -1 no flag; -2 MAC wanted, mac null; -3 context;
// -4 iface not 0/1; -5 socket; -6 request not sent; -7 no reply in time.
// A timeout of 0 means 1 ms.
int32_t arp_resolve(int32_t iface, const struct sockaddr_in* target, uint8_t mac[6], uint32_t flags,
                    int32_t timeout_ms);

// 0 reply; -1 context; -2 bad iface; -3 socket or buffer; -4 ARP failed;
// -6 no matching reply within timeout_ms (0 means 1 ms).
int32_t icmp_ping(int32_t iface, const struct sockaddr_in* target, uint32_t timeout_ms, int32_t strict);

// ---- byte-level utilities ----

void util_memset(void* p, uint8_t byte, uint32_t n);
void util_memcpy(void* dst, const void* src, uint32_t n);
void util_strcpy(char* dst, const char* src);
void put_be32(uint8_t* p, uint32_t off, uint32_t v);
uint32_t get_be32(const uint8_t* p, uint32_t off);
void put_be16(uint8_t* p, uint32_t off, uint16_t v);
uint16_t get_be16(const uint8_t* p, uint32_t off);
uint32_t util_htonl(uint32_t v);
uint16_t util_htons(uint16_t v);

// Internet checksum (RFC 1071) over nwords big-endian 16-bit words, as a
// value for put_be16.
uint16_t ip_checksum(const void* p, uint32_t nwords);
// Partial sum of the IPv4 pseudo-header (addresses host order).
uint32_t pseudo_checksum(uint32_t src, uint32_t dst, uint8_t proto, uint16_t len);
// Checksum of a UDP (or other) packet whose length is in bytes 4..5, over
// the pseudo-header and the packet, an odd last byte padded with zero.
// Addresses host order. A UDP sender sends a result of 0 as 0xFFFF.
uint16_t udp_checksum(const uint8_t* pkt, uint32_t src, uint32_t dst, uint8_t proto);
uint16_t icmp_checksum(const uint8_t* pkt, uint32_t len);

// Singly linked list node; list_find matches the key word.
struct UtilNode {
    UtilNode* next;
    int32_t key;
};
void list_append(UtilNode** head, UtilNode* node);
UtilNode* list_find(UtilNode* head, int32_t key);

// Milliseconds from start to now.
int64_t timeval_diff_ms(const struct timeval* start, const struct timeval* now);
