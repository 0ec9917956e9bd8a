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
u32 kc_emac_arcctrl;

static struct net *kc_net; /* the loading process's namespace, held while loaded */

struct net *kc_home_net(void)
{
	return kc_net ? kc_net : &init_net;
}

int kc_module_init(int (*fn)(void))
{
	int rc;

	kc_net = get_net(current->nsproxy->net_ns);
	rc = fn();
	if (rc) {
		kc_threads_wait();
		kc_crypto_engine_exit();
		put_net(kc_net);
		kc_net = NULL;
	}
	return rc;
}

void kc_module_exit(void (*fn)(void))
{
	fn();
	kc_threads_wait();
	synchronize_net();
	kc_crypto_engine_exit();
	put_net(kc_net);
	kc_net = NULL;
}
