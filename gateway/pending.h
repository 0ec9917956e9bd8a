// Calls into services that are still being built (the link's firewall
// detection, the boot-environment variables, routes, VLAN, sysctl and the
// fault log). Declared weak so the gateway builds and runs without them:
// each pend_* call does nothing and reports failure until the service is
// linked in. Entries go away as the services land.
#pragma once

#include <cstdint>

extern "C++" {
int ptFwdStart(uint32_t mode, uint32_t serverIPv4, uint16_t port) __attribute__((weak));
int ptFwdGetMappedAddr(uint32_t* ipv4, uint16_t* port) __attribute__((weak));
int ptFwdPeerTranslated() __attribute__((weak));
int bootenv_set(const char* name, const char* value) __attribute__((weak));
int add_net_route(int iface, uint32_t addr, uint32_t mask) __attribute__((weak));
int set_ip_default_ttl(int unused, int value) __attribute__((weak));
int set_vlan_tag(int iface, int priority, int vlan) __attribute__((weak));
int clr_vlan_tag(int iface) __attribute__((weak));
int fault_log_trim(int keep) __attribute__((weak));
}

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
inline int pend_bootenv_set(const char* name, const char* value)
{
    return bootenv_set ? bootenv_set(name, value) : -2;
}
inline int pend_add_net_route(int iface, uint32_t addr, uint32_t mask)
{
    return add_net_route ? add_net_route(iface, addr, mask) : -1;
}
inline int pend_set_ip_default_ttl(int value)
{
    return set_ip_default_ttl ? set_ip_default_ttl(0, value) : -1;
}
inline int pend_set_vlan_tag(int iface, int priority, int vlan)
{
    return set_vlan_tag ? set_vlan_tag(iface, priority, vlan) : -1;
}
inline int pend_clr_vlan_tag(int iface)
{
    return clr_vlan_tag ? clr_vlan_tag(iface) : -1;
}
inline int pend_fault_log_trim(int keep)
{
    return fault_log_trim ? fault_log_trim(keep) : -1;
}
