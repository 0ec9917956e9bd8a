// The DSPE socket: the SoC driver's raw-Ethernet path to the voice DSP.
//
// On the board these are the plain socket calls on an address family-27
// socket (ethertype 0x889B, option level 269). Hosted, the socket is an
// AF_UNIX SOCK_SEQPACKET connection to dspsim at "<root>/dspsim.sock", and
// each call below moves one datagram with what the driver would put on or
// take off the wire. The descriptor is a real one: select/poll work on it.
//
// Datagram layout (all integers little-endian):
//   u32 tag; then
//   tag 1 (frame, either way): 24-byte address record, u32 command count
//     (what the driver reports through the control pointer; dspsim may
//     send a count that differs from the vectors carried), u32 number of
//     vectors, and per vector u32 length + bytes;
//   tag 2 (target, to dspsim): the 16-byte target option value.
// A received frame's vector k is copied to the caller's I/O vector k; the
// result is the byte offset of the end of the last vector as if every
// earlier vector filled its I/O vector (with MSG_TRUNC the untruncated
// figure, so the caller can tell how many commands arrived).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

constexpr int DSPE_FAMILY = 27;
constexpr int DSPE_PROTO = 0x889B;
constexpr int DSPE_SOL = 269;       // option level
constexpr int DSPE_OPT_TARGET = 1;  // register a target (16-byte value)

int dspe_socket(int family, int type, int protocol);
int dspe_setsockopt(int fd, int level, int opt, const void* val, socklen_t len);
// msg_name holds the 24-byte address record.
ssize_t dspe_sendmsg(int fd, const struct msghdr* msg, int flags);
// Writes the command count into the word msg_control points at (control
// length 0), the address into msg_name.
ssize_t dspe_recvmsg(int fd, struct msghdr* msg, int flags);
int dspe_close(int fd);
