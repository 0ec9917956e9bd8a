/*
 * Byte order.  The board's ARM runs little-endian, as does this machine.
 */
#ifndef _ASM_BYTEORDER_H
#define _ASM_BYTEORDER_H

#include <linux/types.h>

#define __LITTLE_ENDIAN_BITFIELD 1

static inline u16 __kh_swab16(u16 x)
{
	return (u16)__builtin_bswap16(x);
}

static inline u32 __kh_swab32(u32 x)
{
	return __builtin_bswap32(x);
}

#define htons(x) __kh_swab16((u16)(x))
#define ntohs(x) __kh_swab16((u16)(x))
#define htonl(x) __kh_swab32((u32)(x))
#define ntohl(x) __kh_swab32((u32)(x))
#define cpu_to_be16(x) __kh_swab16((u16)(x))
#define be16_to_cpu(x) __kh_swab16((u16)(x))
#define cpu_to_be32(x) __kh_swab32((u32)(x))
#define be32_to_cpu(x) __kh_swab32((u32)(x))
#define cpu_to_le16(x) ((u16)(x))
#define le16_to_cpu(x) ((u16)(x))
#define cpu_to_le32(x) ((u32)(x))
#define le32_to_cpu(x) ((u32)(x))

#endif
