/* The SoC crypto engine's interface: one definition for both kernels;
 * on this kernel the engine is crypto_engine.c, on the kernel's ciphers. */
#ifndef KB_ASM_ARCH_CRYPTO_H
#define KB_ASM_ARCH_CRYPTO_H
#include "platform/kernel/include/asm/arch/crypto.h"

/* Module unload: the engine gives back what it took from the kernel. */
void kb_crypto_engine_exit(void);
#endif
