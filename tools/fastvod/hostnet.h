// The namespace's own interfaces, as fastvod's devices need them (kept
// apart from the kernel layer's headers, whose <linux/if.h> differs).
#pragma once

namespace fastvod
{

// MTU, hardware address and index of an interface of this namespace.
bool host_if(const char* name, unsigned* mtu, unsigned char* mac, int* index);
// A packet socket that sends whole frames on an interface (receives nothing).
int tx_socket(int ifindex);

} // namespace fastvod
