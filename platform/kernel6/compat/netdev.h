/*
 * Network devices.  The board's device record holds hard_start_xmit,
 * hard_header and do_ioctl; the module calls dev_direct_xmit(),
 * dev_hard_header() and netdev_private_ioctl(), which this kernel has
 * (the last one here), and looks devices up by name alone.
 *
 * SHIM (changes behaviour): dev_get_by_name() looks in the namespace the
 * module was loaded in, and finds nothing once that namespace is going.
 * A device the module holds is let go of when it unregisters
 * (kb_netdev.c).  netdev_private_ioctl() answers -EOPNOTSUPP: no
 * driver of this kernel answers the board's VLAN-tag request, so the
 * module reserves no tag room.
 */
#ifndef KB_COMPAT_NETDEV_H
#define KB_COMPAT_NETDEV_H

#include <linux/netdevice.h>

struct net *kb_home_net(void);
struct net_device *kb_dev_get_by_name(const char *name);
int kb_netdev_start(void);
void kb_netdev_stop(void);

static inline int netdev_private_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd)
{
	(void)dev;
	(void)ifr;
	(void)cmd;
	return -EOPNOTSUPP;
}

#ifndef KB_BRIDGE
#define dev_get_by_name(name) kb_dev_get_by_name(name)
#endif

#endif
