// Calls into the link's firewall detection, which is still being built.
// Declared weak so the gateway builds and runs without it: each pend_*
// call does nothing and reports failure until it is linked in; then this
// file goes away.
#pragma once

#include <cstdint>

int32_t ptFwdStart(uint32_t mode, uint32_t serverIPv4, uint16_t port) __attribute__((weak));
int32_t ptFwdGetMappedAddr(uint32_t* ipv4, uint16_t* port) __attribute__((weak));
int32_t ptFwdPeerTranslated() __attribute__((weak));

inline int pend_ptFwdStart(uint32_t mode, uint32_t ip, uint16_t port)
{
    return ptFwdStart ? ptFwdStart(mode, ip, port) : -1;
}
inline int pend_ptFwdGetMappedAddr(uint32_t* ip, uint16_t* port)
{
    return ptFwdGetMappedAddr ? ptFwdGetMappedAddr(ip, port) : -1;
}
inline int pend_ptFwdPeerTranslated()
{
    return ptFwdPeerTranslated ? ptFwdPeerTranslated() : 0;
}
