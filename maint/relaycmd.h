// Relay diagnostics of the maintenance console: the fastvo module's relay
// files under /proc/driver ("rs", "rp", "rc", "srtp"), the release of all
// SRTP sessions, and the one-packet capture "rd" with its decoder.
#pragma once

#include "maint/cli.h"

#include <cstdint>
#include <string>

// Reads a /proc file whole into *text; its length, or minus the error number.
int mnt_ReadProcFile(std::string* text, const char* path);
// Writes a line to "/proc/driver/relay_dump"; -1 for no text, minus the
// error number on failure, else a non-negative value.
int mnt_WriteRelayDump(const char* text);
// The first occurrence of pattern inside argv[1..argc-1], or null.
const char* mnt_FindOption(const CliLine* line, const char* pattern);

void mnt_Srtp(CliLine* line);
void mnt_RelayPorts(CliLine* line);
void mnt_RelayCrypt(CliLine* line);
void mnt_RelayStat(CliLine* line);
void mnt_ProcRelayDump(CliLine* line);

// What the decoder takes after the UDP header.
enum class RdType { Esp, UdpEncap, Rtp, Rtcp };

// Prints the headers of a captured packet of n bytes whose link-layer
// header is linkLen bytes. Every field is read only when it lies inside
// the n bytes; the decode stops at the first one that does not.
void mnt_DecodeCapture(const uint8_t* pkt, int n, int linkLen, RdType type);
