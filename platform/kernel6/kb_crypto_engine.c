/*
 * The SoC crypto engine of <asm/arch/crypto.h> on this kernel's own
 * ciphers: AES from the kernel's AES library, DES and 3DES from its DES
 * library, HMAC over the kernel's MD5, SHA-1 and SHA-256 hashes.
 *
 * The engine behaves as the module expects it to: a write of the control
 * register with the start bit runs the job at once (the status word then
 * reads "not busy"), a write with the pulse bit resets the status, and
 * every key, IV, counter block and data block is read and written
 * byte-reversed; HMAC keys and digests are 32-bit words in reverse word
 * order.  Cipher lengths that are not whole blocks, addresses that were
 * not handed out, plain hashes and the modes it does not know end in the
 * error bit.
 *
 * Bus addresses: a handle table of 1 MiB windows.  Slots 0 and 1 are the
 * engine's own buffers; crypto_bus_addr() maps any other kernel pointer
 * into one of the remaining slots in turn, valid for the next few jobs.
 *
 * DESIGN: every job runs in the caller's context, which is either the
 * packet path or a section under the module lock, so jobs never overlap
 * and the engine keeps no lock of its own.  Nothing here sleeps or
 * allocates after crypto_query(): the hash transforms are made there
 * (process context, module load), the DES library is taken there if it
 * can be loaded (without it the engine offers no DES or 3DES).
 */

#include <linux/kmod.h>
#include <crypto/aes.h>
#include <crypto/des.h>
#include <crypto/hash.h>
#include <asm/arch/crypto.h>
#include "platform/kernel6/compat.h"
#include "platform/crypto_engine_common.h"

typedef int(kb_des_expand_fn)(struct des_ctx *, const u8 *, unsigned int);
typedef void(kb_des_block_fn)(const struct des_ctx *, u8 *, const u8 *);

static struct {
	int up;
	struct crypto_desc desc;
	struct crypto_channel ch;
	struct crypto_regs regs;
	u8 inbuf[CRYPTO_ENGINE_BUFSZ] __aligned(16);
	u8 outbuf[CRYPTO_ENGINE_BUFSZ] __aligned(16);
	struct ce_bus bus;
	/* key schedule of the key registers as last used */
	int key_valid;
	u32 key_control; /* KEY_BITS it was made under */
	u8 key[32];      /* key registers it was made from */
	struct crypto_aes_ctx aes;
	struct des_ctx des[3];
	/* the DES library, when it could be taken */
	kb_des_expand_fn *des_expand;
	kb_des_block_fn *des_enc, *des_dec;
	/* HMAC: 0 SHA-1, 1 MD5, 2 SHA-256 */
	struct crypto_shash *md[3];
} eng;

static const char *const kb_md_names[3] = {"sha1", "md5", "sha256"};

static void kb_engine_setup(void)
{
	unsigned int i;
	u32 caps = CRYPTO_CAP_NULL | CRYPTO_CAP_AES;

	eng.regs.counter_valid = 0;
	eng.ch.regs = &eng.regs;
	eng.ch.inbuf = eng.inbuf;
	eng.ch.outbuf = eng.outbuf;
	eng.desc.name = "kernel";
	eng.desc.channel = &eng.ch;
	ce_bus_init(&eng.bus, eng.inbuf, eng.outbuf, CRYPTO_ENGINE_BUFSZ);

	eng.des_expand = symbol_get(des_expand_key);
	if (!eng.des_expand && !request_module("libdes"))
		eng.des_expand = symbol_get(des_expand_key);
	eng.des_enc = symbol_get(des_encrypt);
	eng.des_dec = symbol_get(des_decrypt);
	if (eng.des_expand && eng.des_enc && eng.des_dec)
		caps |= CRYPTO_CAP_DES | CRYPTO_CAP_3DES;
	else
		pr_warn("vivizaz: no kernel DES library (libdes): the crypto engine runs no DES or 3DES\n");

	for (i = 0; i < 3; i++) {
		char name[32];
		struct crypto_shash *tfm;

		snprintf(name, sizeof(name), "hmac(%s)", kb_md_names[i]);
		tfm = crypto_alloc_shash(name, 0, 0);
		eng.md[i] = IS_ERR(tfm) ? NULL : tfm;
	}
	if (eng.md[0])
		caps |= CRYPTO_CAP_SHA1;
	if (eng.md[1])
		caps |= CRYPTO_CAP_MD5;
	if (eng.md[2])
		caps |= CRYPTO_CAP_SHA256;
	eng.desc.caps = caps;
	eng.up = 1;
}

/* Module unload: gives back the hash transforms and the DES library. */
void kb_crypto_engine_exit(void)
{
	unsigned int i;

	if (!eng.up)
		return;
	for (i = 0; i < 3; i++)
		if (eng.md[i])
			crypto_free_shash(eng.md[i]);
	if (eng.des_expand)
		symbol_put(des_expand_key);
	if (eng.des_enc)
		symbol_put(des_encrypt);
	if (eng.des_dec)
		symbol_put(des_decrypt);
	memzero_explicit(&eng, sizeof(eng));
}

struct crypto_desc *crypto_query(u32 mask)
{
	if (!eng.up)
		kb_engine_setup();
	return eng.desc.caps & mask ? &eng.desc : NULL;
}

u32 crypto_bus_addr(const void *p, u32 len)
{
	return ce_bus_addr(&eng.bus, p, len);
}

static u8 *bus_to_host(u32 bus, u32 len)
{
	return ce_bus_to_host(&eng.bus, bus, len);
}

static int run_hmac(u32 control)
{
	int md = control & CE_MD5 ? 1 : control & CE_SHA256 ? 2 : 0;
	unsigned int dlen = md == 1 ? 16 : md == 2 ? 32 : 20;
	u8 key[32], digest[32];
	u8 *src = bus_to_host(eng.regs.src, eng.regs.len);
	struct crypto_shash *tfm = eng.md[md];
	int rc;

	if ((!src && eng.regs.len) || !tfm)
		return -1;
	rev_words(key, eng.regs.hkey, dlen / 4);
	rc = crypto_shash_setkey(tfm, key, dlen);
	if (!rc) {
		SHASH_DESC_ON_STACK(desc, tfm);

		desc->tfm = tfm;
		rc = crypto_shash_digest(desc, src, eng.regs.len, digest);
		shash_desc_zero(desc);
	}
	memzero_explicit(key, sizeof(key));
	if (rc)
		return -1;
	return ce_hmac_result(&eng.regs, &eng.bus, digest, dlen);
}

/* The key schedule of the key registers under this control word. */
static int key_schedule(u32 control)
{
	unsigned int i, units;
	u8 key[32];
	int rc = 0;

	if (eng.key_valid && eng.key_control == (control & KEY_BITS) &&
	    !memcmp(eng.key, eng.regs.key, 32))
		return 0;
	eng.key_valid = 0;
	if (control & CE_AES) {
		unsigned int keylen = control & CE_AES256 ? 32 : control & CE_AES192 ? 24 : 16;

		rev(key, eng.regs.key, keylen);
		rc = aes_expandkey(&eng.aes, key, keylen);
	} else {
		if (!eng.des_expand)
			return -1;
		/* DES is the first unit alone; 3DES two or three units */
		units = control & CE_3DES ? (control & CE_3KEY ? 3 : 2) : 1;
		for (i = 0; i < units && !rc; i++) {
			rev(key, eng.regs.key + 8 * i, 8);
			rc = eng.des_expand(&eng.des[i], key, 8);
			if (rc == -ENOKEY) /* a weak key ciphers all the same */
				rc = 0;
		}
		if (units == 2)
			eng.des[2] = eng.des[0];
	}
	memzero_explicit(key, sizeof(key));
	if (rc)
		return -1;
	memcpy(eng.key, eng.regs.key, 32);
	eng.key_control = control & KEY_BITS;
	eng.key_valid = 1;
	return 0;
}

/* One block of the block cipher under the key schedule made for the
 * control word at arg, forwards (enc) or backwards. */
static int ce_block(void *arg, int enc, u8 *out, const u8 *in, unsigned int bs)
{
	u32 control = *(const u32 *)arg;
	u8 t[8];

	(void)bs;
	if (control & CE_AES) {
		if (enc)
			aes_encrypt(&eng.aes, out, in);
		else
			aes_decrypt(&eng.aes, out, in);
	} else if (!(control & CE_3DES)) {
		(enc ? eng.des_enc : eng.des_dec)(&eng.des[0], out, in);
	} else if (enc) {
		eng.des_enc(&eng.des[0], t, in);
		eng.des_dec(&eng.des[1], t, t);
		eng.des_enc(&eng.des[2], out, t);
	} else {
		eng.des_dec(&eng.des[2], t, in);
		eng.des_enc(&eng.des[1], t, t);
		eng.des_dec(&eng.des[0], out, t);
	}
	return 0;
}

static int run_cipher(u32 control)
{
	u32 len = eng.regs.len;
	u8 *src = bus_to_host(eng.regs.src, len);
	u8 *dst = bus_to_host(eng.regs.dst, len);

	if (ce_cipher_refused(control, src, dst, len))
		return -1;
	if (key_schedule(control))
		return -1;
	return ce_run_blocks(&eng.regs, control, &control, src, dst, len);
}

void crypto_reg_write(u32 *reg, u32 value)
{
	*reg = value;
	if (reg != &eng.regs.control)
		return; /* a control image in ordinary memory */
	if (value & CE_PULSE) {
		eng.regs.status = 0;
		return;
	}
	if (!(value & CE_START))
		return;
	eng.regs.status = CE_BUSY;
	eng.regs.status = run_job(value) ? CE_ERROR | CE_BUSY : 0;
}
