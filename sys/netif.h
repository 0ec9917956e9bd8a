// Interface, route, VLAN and sysctl helpers.
//
// Thin wrappers through which the gateway adjusts the board's network
// stack: the default IP TTL, the network route of an interface, the
// 802.1Q tag the Ethernet driver puts on outgoing frames, and (for the
// maintenance side) interface configuration, route deletion and listing
// and ARP-cache lookup. Interfaces are numbered 0 "eth0", 1 "wan0",
// 2 "eth1". Each call opens its own packet socket (AF_PACKET, SOCK_DGRAM,
// protocol 0) and closes it again; nothing is shared. Addresses given as
// u32 are in host order unless a comment says otherwise.
#pragma once

#include <cstdint>

struct rtentry;

// Writes ttl & 0xFF to the default IP TTL. 0, or -2 when that fails.
int set_ip_default_ttl(uint32_t unused, uint32_t ttl);

// Adds the network route (addr AND mask, mask) of iface. 0; -1 bad iface;
// -2 socket failed; -3 the kernel refused the route.
int add_net_route(int32_t iface, uint32_t addr, uint32_t mask);

// Tags the frames of iface (0 or 1) with (priority & 7) << 13 | (vid &
// 0xFFF), or clears the tag. 0; -1 bad iface; -2 socket failed; -3 the
// driver refused.
int set_vlan_tag(int32_t iface, uint32_t priority, uint32_t vid);
int clr_vlan_tag(int32_t iface);

// n = -1: the number of routes in the kernel table. n >= 0: fills out
// with the n-th route (addresses in network order, as the table holds
// them; the device name, at most 15 characters, goes into the buffer of
// at least 16 bytes that out->rt_dev points to, when it is set) and
// returns n; with fewer routes returns their number and leaves out alone.
// 0 when the table cannot be read.
int get_route(int32_t n, struct rtentry* out);

// 0 or the (positive) error number of SIOCADDRT. A non-zero gateway makes
// a default route through it; otherwise the network route (dst AND mask).
int route_add(int sock, const char* ifname, uint32_t dst, uint32_t gateway, uint32_t mask);

// Deletes route (whose addresses are in network order) when the kernel
// table has one with the same destination, mask and gateway: 0 when none
// matches, else 0 or the error number of SIOCDELRT.
int route_delete(int sock, struct rtentry* route);

// Deletes the first route without gateway for (addr AND mask, mask): the
// deletion's result; -1 bad iface or no such route; -2 socket failed.
int del_net_route(int32_t iface, uint32_t addr, uint32_t mask);

// Calls cb once per route with a line " [i] dev addr=... mask=...
// gateway=...\n\r"; the last call's result, or the route count when none.
typedef int (*RoutePrintFn)(const char* fmt, ...);
int list_routes(RoutePrintFn cb);

// 0 and the MAC of addr from the kernel ARP cache of iface; -1 bad iface;
// -2 null mac; -3 socket failed; -4 no (complete) entry.
int arp_cache_lookup(int32_t iface, uint32_t addr, uint8_t mac[6]);

// addr AND mask with every bit below mask's lowest set bit set.
uint32_t ip_broadcast_addr(uint32_t addr, uint32_t mask);

// Writes value to the IGMP version setting. 0, or -2 (printed).
int set_igmp_version(uint32_t unused, uint32_t value);

// Configures iface (0 or 1): addr 0xFFFFFFFF only brings it up; addr 0
// takes it down; otherwise sets mac (when given and different), address,
// net mask (mask 0 keeps the present one) and broadcast, brings it up
// and, when gateway and mask are both given, replaces the interface's
// routes by its network route and, on eth0, a default route. 0, or -1 bad
// iface, -2 no socket or interface list, -3 flags (up), -4 hardware
// address, -5 absent (down), -6 flags (down), -7 address, -8 net mask.
int set_if_config(int32_t iface, uint32_t addr, uint32_t mask, uint32_t gateway, const uint8_t* mac);
