#include "maint/secret.h"

#include "sys/config.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

struct SecretDef {
    const char* key;
    const char* stored; // built-in default, stored form
};

const SecretDef kSecrets[SECRET_COUNT] = {
    {"MAINTPASSWORD", "5:kema-maint:8a2df262b7c0e41f26f3b2cee313fd21839569dbbcf8958d314bc5aa3fe70edd"},
    {"FACTORYWORD1", "5:kema-maint:255c775bb4d0414a3816abe7d5f90ca65f21b306204d519a0d5d9a99b36e9ef1"},
    {"FACTORYWORD2", "4:kema-maint:3b78b49661280e0a299448d787936b3554cb2e0dacee22886d2e9bdd3e123837"},
    {"TCPPASSWORD1", "7:kema-maint:b7e3a17a19206928fe2a665d91ca252d38353ae345393b0cdb82d4b82c34c3c7"},
    {"TCPPASSWORD2", "12:kema-maint:841076bb714653f47588f817783864a874497399b13481b2fb13074cacde89cf"},
    {"SVCPASSWORD1", "5:kema-maint:78378c6febc4e4afd9e20cd512dd79f78f1f340139e9ad41752277855c4ef0fd"},
    {"SVCPASSWORD2", "10:kema-maint:dde811bf1a55b411073e43d58bb3566d4bb163e3ca2a590fd24fcaf07b0ca848"},
};

bool digest(const std::string& salt, const char* text, size_t len, unsigned char* md)
{
    std::string in = salt + ":" + std::string(text, len);
    unsigned int n = 0;
    bool ok = EVP_Digest(in.data(), in.size(), md, &n, EVP_sha256(), nullptr) == 1 && n == 32;
    OPENSSL_cleanse(in.data(), in.size());
    return ok;
}

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Splits "<len>:<salt>:<64 hex>"; false for anything else.
bool parse(const char* stored, size_t* len, std::string* salt, unsigned char* md)
{
    char* end = nullptr;
    unsigned long n = std::strtoul(stored, &end, 10);
    if (end == stored || *end != ':' || n == 0 || n > 99)
        return false;
    const char* s = end + 1;
    const char* colon = std::strrchr(s, ':');
    if (!colon || std::strlen(colon + 1) != 64)
        return false;
    for (int i = 0; i < 32; i++) {
        int hi = hexval(colon[1 + 2 * i]), lo = hexval(colon[2 + 2 * i]);
        if (hi < 0 || lo < 0)
            return false;
        md[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    *len = n;
    salt->assign(s, static_cast<size_t>(colon - s));
    return true;
}

} // namespace

const char* Secret_Key(MaintSecret which)
{
    return which >= 0 && which < SECRET_COUNT ? kSecrets[which].key : "";
}

int Secret_Matches(MaintSecret which, const char* word)
{
    if (which < 0 || which >= SECRET_COUNT || !word)
        return 0;
    char value[100] = "";
    const char* stored = kSecrets[which].stored;
    if (ConfigGetParam(kSecrets[which].key, value, sizeof value) == 0 && value[0])
        stored = value;
    size_t len;
    std::string salt;
    unsigned char want[32], got[32];
    if (!parse(stored, &len, &salt, want))
        return 0;
    if (std::strlen(word) < len)
        return 0;
    if (!digest(salt, word, len, got))
        return 0;
    int ok = CRYPTO_memcmp(want, got, sizeof want) == 0;
    OPENSSL_cleanse(value, sizeof value);
    return ok;
}

int Secret_Encode(const char* secret, const char* salt, char* out, size_t max)
{
    if (!secret || !*secret || !salt || std::strchr(salt, ':'))
        return -1;
    unsigned char md[32];
    if (!digest(salt, secret, std::strlen(secret), md))
        return -1;
    std::string s = std::to_string(std::strlen(secret)) + ":" + salt + ":";
    char hex[3];
    for (unsigned char b : md) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        s += hex;
    }
    if (s.size() + 1 > max)
        return -1;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}
