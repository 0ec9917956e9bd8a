// The boot environment's network records ("/dev/bootenv" requests 0..5).
//
// The board's driver keeps the board's own address, router, net mask, MAC
// and the server address for the gateway; the hosted board keeps them as
// the boot-loader variables "ipaddr", "gatewayip", "netmask", "ethaddr"
// and "serverip", so what the loader and the gateway see agree. The
// boot-environment device hands these requests here with its own variable
// access (called under its lock).
//
//   0 read / 1 write  12 bytes: own IPv4, router, net mask (u32, host order)
//   2 read / 3 write   8 bytes: MAC in bytes 0..5
//   4 read / 5 write   4 bytes: server IPv4 (host order)
#pragma once

#include <functional>
#include <string>

using BootnetGet = std::function<bool(const std::string& name, std::string* value)>;
using BootnetSet = std::function<bool(const std::string& name, const std::string& value)>;

// True for the requests served here.
bool bootnet_handles(unsigned long req);

// Serves one request: 0, or -1 with errno set (ENOENT for a missing or
// unreadable variable, EIO when a write fails).
int bootnet_request(unsigned long req, void* arg, const BootnetGet& get, const BootnetSet& set);
