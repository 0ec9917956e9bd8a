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

static struct net *kb_net; /* the loading process's namespace, held while loaded */

struct net *kb_home_net(void)
{
	return kb_net ? kb_net : &init_net;
}

int kb_module_init(int (*fn)(void))
{
	int rc;

	kb_net = get_net(current->nsproxy->net_ns);
	rc = fn();
	if (rc) {
		kb_threads_wait();
		kb_crypto_engine_exit();
		put_net(kb_net);
		kb_net = NULL;
	}
	return rc;
}

void kb_module_exit(void (*fn)(void))
{
	fn();
	kb_threads_wait();
	synchronize_net();
	kb_crypto_engine_exit();
	put_net(kb_net);
	kb_net = NULL;
}
