/*
 * Network devices.  The board's device record holds hard_start_xmit,
 * hard_header and do_ioctl; the module calls dev_direct_xmit(),
 * dev_hard_header() and netdev_private_ioctl(), which this kernel has
 * (the last one here), and looks devices up by name alone.
 *
 * SHIM (changes behaviour): dev_get_by_name() looks in the namespace the
 * module was loaded in.  netdev_private_ioctl() answers -EOPNOTSUPP: no
 * driver of this kernel answers the board's VLAN-tag request, so the
 * module reserves no tag room.
 */
#ifndef KB_COMPAT_NETDEV_H
#define KB_COMPAT_NETDEV_H

#include <linux/netdevice.h>

struct net *kb_home_net(void);

static inline int netdev_private_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd)
{
	(void)dev;
	(void)ifr;
	(void)cmd;
	return -EOPNOTSUPP;
}

#ifndef KB_BRIDGE
#define dev_get_by_name(name) dev_get_by_name(kb_home_net(), name)
#endif

#endif
