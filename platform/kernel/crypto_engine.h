/*
 * Controls of the hosted crypto engine for tests and the host (not on the
 * board).  Hosted, the engine of <asm/arch/crypto.h> is a software model
 * (crypto_engine.c) that runs each job with OpenSSL's libcrypto;
 * engine-visible memory is reached through a handle table, so
 * crypto_bus_addr() gives a 32-bit bus address for a host pointer as the
 * board's linear-map offset does.
 */
#ifndef PLATFORM_KERNEL_CRYPTO_ENGINE_H
#define PLATFORM_KERNEL_CRYPTO_ENGINE_H

#include <asm/arch/crypto.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Model controls for tests and the host (not on the board). */
struct crypto_engine_stats {
	u64 jobs;       /* jobs started */
	u64 pulses;     /* writes with the pulse/reset bit */
	u64 errors;     /* jobs ended with the error bit */
	u32 log[64];    /* last control words written, oldest first */
	u32 nlog;
};
void crypto_engine_reset(void);                 /* fresh engine, present, default caps */
void crypto_engine_set_present(int present);    /* crypto_query() returns null when 0 */
void crypto_engine_set_caps(u32 caps, const char *name);
void crypto_engine_fail_job(u64 nth);           /* nth job from now ends in error (1 = next) */
void crypto_engine_get_stats(struct crypto_engine_stats *out);

#ifdef __cplusplus
}
#endif

#endif
