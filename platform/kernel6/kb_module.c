/*
 * Module entry and exit around the module's own (compat/module.h), and
 * the SoC words of <asm/arch/soc.h>.
 */

#include <linux/nsproxy.h>
#include <net/net_namespace.h>
#include <asm/arch/soc.h>
#include <asm/arch/crypto.h>
#include "platform/kernel6/compat.h"

MODULE_DESCRIPTION("media fast path");

long soc_diff_time;
u32 kb_emac_arcctrl;

/* The loading process's namespace.  No reference is held: the namespace
 * may be deleted while the module is loaded, and from its going on the
 * module has no home (kb_home_net() is NULL) and no hook acts. */
static struct net *kb_net;
static int kb_net_gone;

struct net *kb_home_net(void)
{
	return READ_ONCE(kb_net_gone) ? NULL : kb_net;
}

static void __net_exit kb_home_pre_exit(struct net *net)
{
	if (net == kb_net)
		WRITE_ONCE(kb_net_gone, 1);
}

static struct pernet_operations kb_home_ops = {
    .pre_exit = kb_home_pre_exit,
};

int kb_module_init(int (*fn)(void))
{
	int rc;

	kb_net = current->nsproxy->net_ns;
	kb_net_gone = 0;
	rc = register_pernet_subsys(&kb_home_ops);
	if (rc)
		return rc;
	rc = kb_netdev_start();
	if (rc) {
		unregister_pernet_subsys(&kb_home_ops);
		return rc;
	}
	rc = fn();
	if (rc) {
		kb_threads_wait();
		kb_crypto_engine_exit();
		kb_netdev_stop();
		unregister_pernet_subsys(&kb_home_ops);
		kb_net = NULL;
	}
	return rc;
}

void kb_module_exit(void (*fn)(void))
{
	/* The module's own release of its devices comes after the
	 * notifier's, never beside it. */
	kb_netdev_stop();
	fn();
	kb_threads_wait();
	synchronize_net();
	kb_crypto_engine_exit();
	unregister_pernet_subsys(&kb_home_ops);
	kb_net = NULL;
}
