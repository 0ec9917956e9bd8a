/*
 * Socket buffers.  The module reaches the headers through the accessors
 * (skb_network_header(), skb_mac_header(), skb_tail_pointer() and their
 * setters) that both kernels give it, so nothing needs a bridge here; on
 * this kernel the tail and end are offsets, so the accessors are the only
 * form that works.
 */
#ifndef KB_COMPAT_SKB_H
#define KB_COMPAT_SKB_H

#include <linux/skbuff.h>

#endif
