/*
 * Devices the module holds (compat/netdev.h).
 *
 * The module takes eth0, eth1 and lo once at load and keeps them in its
 * relay root.  A device that goes (its namespace deleted, its veth peer
 * deleted) waits for every reference to it, so the module lets go of it:
 * the slot is cleared under the packet path's lock, so no hook or timer
 * sees the device after, and the reference is dropped.  The module's own
 * release at unload finds the slot empty.
 */

#include <linux/notifier.h>
#include "platform/kernel6/compat.h"
#include "kmod/relay.h"

struct net_device *kb_dev_get_by_name(const char *name)
{
	struct net *net = kb_home_net();

	return net ? dev_get_by_name(net, name) : NULL;
}

static int kb_netdev_event(struct notifier_block *nb, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	int i, held = 0;

	(void)nb;
	if (event != NETDEV_UNREGISTER)
		return NOTIFY_DONE;
	kb_path_lock();
	for (i = 0; i < (int)ARRAY_SIZE(relay_head.dev); i++) {
		if (relay_head.dev[i] == dev) {
			WRITE_ONCE(relay_head.dev[i], NULL);
			held++;
		}
	}
	kb_path_unlock();
	if (held)
		synchronize_net();
	while (held-- > 0)
		dev_put(dev);
	return NOTIFY_DONE;
}

static struct notifier_block kb_netdev_nb = {
    .notifier_call = kb_netdev_event,
};

int kb_netdev_start(void)
{
	return register_netdevice_notifier(&kb_netdev_nb);
}

void kb_netdev_stop(void)
{
	unregister_netdevice_notifier(&kb_netdev_nb);
}
