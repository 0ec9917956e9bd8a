// The Message Authenticator Algorithm (ISO 8731-2) for any word width.
//
// Word is the register type (uint32_t for the standard algorithm, uint16_t
// for the link's code); Wide holds a product of two words. MUL1 and MUL2
// reduce a product modulo their own modulus (2^32-1 and 2^32-2 in the
// standard). The key pair (J, K) runs through BYT and the prelude; each
// message word runs the main step; the coda runs the step on S and T; the
// result is X XOR Y.
#pragma once

#include <cstddef>
#include <cstdint>

template <typename Word, typename Wide>
struct Maa {
    static constexpr int kBits = sizeof(Word) * 8;

    Word or1, or2, and1, and2;  // the main step's masks (A, B, C, D)
    Wide mod1, mod2;            // moduli of MUL1 and MUL2

    Word mul1(Word a, Word b) const { return static_cast<Word>(Wide(a) * Wide(b) % mod1); }
    Word mul2(Word a, Word b) const { return static_cast<Word>(Wide(a) * Wide(b) % mod2); }

    static Word cyc(Word v) { return static_cast<Word>(v << 1 | v >> (kBits - 1)); }

    // BYT: conditions the bytes of x then y (high first); p gets the
    // pattern counter.
    static void byt(Word& x, Word& y, Word& p)
    {
        constexpr int n = sizeof(Word);
        uint8_t b[2 * n];
        for (int i = 0; i < n; i++) {
            b[i] = static_cast<uint8_t>(x >> (8 * (n - 1 - i)));
            b[n + i] = static_cast<uint8_t>(y >> (8 * (n - 1 - i)));
        }
        unsigned pat = 0;
        for (int i = 0; i < 2 * n; i++) {
            pat <<= 1;
            if (b[i] == 0) {
                pat++;
                b[i] = static_cast<uint8_t>(pat);
            } else if (b[i] == 255) {
                pat++;
                b[i] = static_cast<uint8_t>(255 - pat);
            }
        }
        Word nx = 0, ny = 0;
        for (int i = 0; i < n; i++) {
            nx = static_cast<Word>(nx << 8 | b[i]);
            ny = static_cast<Word>(ny << 8 | b[n + i]);
        }
        x = nx;
        y = ny;
        p = static_cast<Word>(pat);
    }

    struct State {
        Word x, y, v, w, s, t;
    };

    // The prelude from the conditioned key (j1, k1) and its counter p.
    State prelude_from(Word j1, Word k1, Word p) const
    {
        Word q = static_cast<Word>(Wide(1 + Wide(p)) * Wide(1 + Wide(p)));
        auto chain = [&](auto mul, Word j, Word k, Word out[6]) {
            Word a2 = mul(j, j), a4 = mul(a2, a2), a6 = mul(a2, a4), a8 = mul(a2, a6);
            Word b2 = mul(k, k), b4 = mul(b2, b2), b5 = mul(k, b4), b7 = mul(b2, b5),
                 b9 = mul(b2, b7);
            out[0] = a4;
            out[1] = a6;
            out[2] = a8;
            out[3] = b5;
            out[4] = b7;
            out[5] = b9;
        };
        Word r1[6], r2[6];
        chain([this](Word a, Word b) { return mul1(a, b); }, j1, k1, r1);
        chain([this](Word a, Word b) { return mul2(a, b); }, j1, k1, r2);
        Word h4 = r1[0] ^ r2[0], h6 = r1[1] ^ r2[1], h8 = r1[2] ^ r2[2];
        Word h0 = r1[3] ^ r2[3], h7 = r1[4] ^ r2[4], h9 = r1[5] ^ r2[5];
        Word h5 = mul2(h0, q);
        State st;
        Word unused;
        st.x = h4;
        st.y = h5;
        byt(st.x, st.y, unused);
        st.v = h6;
        st.w = h7;
        byt(st.v, st.w, unused);
        st.s = h8;
        st.t = h9;
        byt(st.s, st.t, unused);
        return st;
    }

    State prelude(Word j, Word k) const
    {
        Word p;
        byt(j, k, p);
        return prelude_from(j, k, p);
    }

    void step(State& st, Word m) const
    {
        st.v = cyc(st.v);
        Word e = st.v ^ st.w;
        st.x ^= m;
        st.y ^= m;
        Word f = static_cast<Word>((static_cast<Word>(e + st.y) | or1) & and1);
        Word g = static_cast<Word>((static_cast<Word>(e + st.x) | or2) & and2);
        st.x = mul1(st.x, f);
        st.y = mul2(st.y, g);
    }

    Word coda(State& st) const
    {
        Word s = st.s, t = st.t;
        step(st, s);
        step(st, t);
        return st.x ^ st.y;
    }

    Word mac(Word j, Word k, const Word* words, size_t n) const
    {
        State st = prelude(j, k);
        for (size_t i = 0; i < n; i++)
            step(st, words[i]);
        return coda(st);
    }
};

using Maa32 = Maa<uint32_t, uint64_t>;
using Maa16 = Maa<uint16_t, uint32_t>;

// The standard's constants for the 32-bit algorithm.
inline constexpr Maa32 kMaaIso = {0x02040801u, 0x00804021u, 0xBFEF7FDFu, 0x7DFEFBFFu,
                                  0xFFFFFFFFull, 0xFFFFFFFEull};
