// DES and three-key triple DES in CBC mode, in place, on OpenSSL's DES
// routines. Nothing in the gateway calls them today.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

#include "link/pt_pkt.h"

namespace {

int des_run(uint8_t* buf, uint32_t blocks, const uint8_t* key, const uint8_t* iv, bool triple,
            int enc)
{
    if (!buf || !key || !iv)
        return -1;
    DES_key_schedule ks[3];
    for (int i = 0; i < (triple ? 3 : 1); i++) {
        DES_cblock k;
        std::memcpy(k, key + 8 * i, 8);
        DES_set_key_unchecked(&k, &ks[i]);
    }
    DES_cblock ivec;
    std::memcpy(ivec, iv, 8);
    long n = static_cast<long>(blocks) * 8;
    if (triple)
        DES_ede3_cbc_encrypt(buf, buf, n, &ks[0], &ks[1], &ks[2], &ivec, enc);
    else
        DES_ncbc_encrypt(buf, buf, n, &ks[0], &ivec, enc);
    OPENSSL_cleanse(ks, sizeof ks);
    return 0;
}

} // namespace

int ptDesCbcEncrypt(uint8_t* buf, uint32_t blocks, const uint8_t* key, const uint8_t* iv)
{
    return des_run(buf, blocks, key, iv, false, DES_ENCRYPT);
}

int ptDesCbcDecrypt(uint8_t* buf, uint32_t blocks, const uint8_t* key, const uint8_t* iv)
{
    return des_run(buf, blocks, key, iv, false, DES_DECRYPT);
}

int pt3DesCbcEncrypt(uint8_t* buf, uint32_t blocks, const uint8_t* key, const uint8_t* iv)
{
    return des_run(buf, blocks, key, iv, true, DES_ENCRYPT);
}

int pt3DesCbcDecrypt(uint8_t* buf, uint32_t blocks, const uint8_t* key, const uint8_t* iv)
{
    return des_run(buf, blocks, key, iv, true, DES_DECRYPT);
}
