// Binary sysctl(2), which this kernel no longer has.
//
// The board writes two kernel settings by their binary names; here they
// go to their /proc/sys files, which belong to the calling thread's
// network namespace (the board's):
//   {3, 5, 37}  net.ipv4.ip_default_ttl
//   {3, 5, 17}  net.ipv4.conf.all.force_igmp_version
// Values are ints. Other names fail with ENOTDIR, as the kernel's did.
#pragma once

#include <cstddef>

// Reads the old value into oldval (when given, *oldlenp bytes of room,
// set to the bytes filled) and writes newval (when given). 0, or -1 with
// errno set.
int plat_sysctl(const int* name, int nlen, void* oldval, size_t* oldlenp, const void* newval,
                size_t newlen);
