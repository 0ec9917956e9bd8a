// Console passwords and access words.
//
// Each secret is a configuration key whose value is "<length>:<salt>:<hex
// SHA-256 of salt ':' secret>"; a key that is not set falls back to the
// built-in default in the same form, so no secret is kept in the clear.
// A word matches when its first <length> characters are the secret (a
// longer word that begins with the secret matches too).
#pragma once

#include <cstddef>

enum MaintSecret {
    SECRET_MAINT = 0,     // maintenance login
    SECRET_FACTORY1,      // factory access words
    SECRET_FACTORY2,
    SECRET_TCP1,          // remote sign-in
    SECRET_TCP2,
    SECRET_SVC1,          // take-back on the serial console
    SECRET_SVC2,
    SECRET_COUNT
};

// The configuration key of a secret.
const char* Secret_Key(MaintSecret which);
// 1 when word begins with the secret, else 0.
int Secret_Matches(MaintSecret which, const char* word);
// Writes the stored form of secret (salted with salt) into out; 0, or -1
// when it does not fit or the secret is empty.
int Secret_Encode(const char* secret, const char* salt, char* out, size_t max);
