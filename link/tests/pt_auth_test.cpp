// Checksum, authentication code (MAA) and the DES wrappers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <vector>

#include "link/pt_maa.h"
#include "link/pt_pkt.h"

namespace {

// The 32-bit algorithm against the test values of ISO 8731-2.
TEST(Maa32, MultiplicationsAgainstIsoValues)
{
    // mul1 works modulo 2^32-1 and mul2 modulo 2^32-2. In the second row 0xFFFFFFF0 is -15 for
    // mul1, so times 14 it gives -210, or 0xFFFFFF2D; for mul2 it is -14, which gives -196, or
    // 0xFFFFFF3A.
    const struct {
        uint32_t a, b, m1, m2;
    } v[] = {
        {0x0000000F, 0x0000000E, 0x000000D2, 0x000000D2},
        {0xFFFFFFF0, 0x0000000E, 0xFFFFFF2D, 0xFFFFFF3A},
        {0xFFFFFFF0, 0xFFFFFFF1, 0x000000D2, 0x000000B6},
    };
    for (auto& c : v) {
        EXPECT_EQ(kMaaIso.mul1(c.a, c.b), c.m1);
        EXPECT_EQ(kMaaIso.mul2(c.a, c.b), c.m2);
    }
    EXPECT_EQ(kMaaIso.mul2(0x7FFFFFF0, 0xFFFFFFF1), 0x800000C2u);
    // Here -14 times (2^31 - 15) is 210 - 7 * 2^32, and as 2^32 counts as 2 in this modulus, 196
    // (0xC4) is left.
    EXPECT_EQ(kMaaIso.mul2(0xFFFFFFF0, 0x7FFFFFF1), 0x000000C4u);
}

TEST(Maa32, BytConditioningAgainstIsoValues)
{
    // Bytes 0x00 and 0xFF are replaced, and p gets one bit per byte, first byte highest, set where
    // that happened. In the last row these are bytes 1, 2, 4 and 6, so p is 01101010, or 0x6A. The
    // replacement is the byte XORed with p as built so far: at byte 4 p is 0x0D, and 0xFF becomes
    // 0xF2.
    const struct {
        uint32_t x, y, ox, oy, p;
    } v[] = {
        {0x00000000, 0x00000000, 0x0103070F, 0x1F3F7FFF, 0xFF},
        {0xFFFF00FF, 0xFFFFFFFF, 0xFEFC07F0, 0xE0C08000, 0xFF},
        {0xAB00FFCD, 0xFFEF0001, 0xAB01FCCD, 0xF2EF3501, 0x6A},
    };
    for (auto& c : v) {
        uint32_t x = c.x, y = c.y, p;
        Maa32::byt(x, y, p);
        EXPECT_EQ(x, c.ox);
        EXPECT_EQ(y, c.oy);
        EXPECT_EQ(p, c.p);
    }
}

TEST(Maa32, PreludeAgainstIsoValues)
{
    // Starts from key words already conditioned, with p given as 1. Powers of two let x be
    // followed by hand: 0x100 to the fourth is 2^32, which is 1 in one modulus and 2 in the other,
    // and their XOR, 3, is the last byte of x.
    Maa32::State s = kMaaIso.prelude_from(0x00000100, 0x00000080, 1);
    EXPECT_EQ(s.x, 0x01030703u);
    EXPECT_EQ(s.y, 0x1D3B7760u);
    EXPECT_EQ(s.v, 0x0103050Bu);
    EXPECT_EQ(s.w, 0x17065DBBu);
    EXPECT_EQ(s.s, 0x01030705u);
    EXPECT_EQ(s.t, 0x80397302u);
    // This entry takes the raw key pair, so conditioning is covered as well.
    s = kMaaIso.prelude(0xE6A12F07, 0x9D15C437);
    EXPECT_EQ(s.x, 0x21D869BAu);
    EXPECT_EQ(s.y, 0x7792F9D4u);
    EXPECT_EQ(s.v, 0xC4EB1AEBu);
    EXPECT_EQ(s.w, 0xF6A09667u);
    EXPECT_EQ(s.s, 0x6D67E884u);
    EXPECT_EQ(s.t, 0xA511987Au);
}

TEST(Maa32, MacAgainstIsoValues)
{
    // The last argument of mac counts 32-bit words, not bytes.
    const uint32_t m[2] = {0x55555555, 0xAAAAAAAA};
    EXPECT_EQ(kMaaIso.mac(0x00FF00FF, 0x00000000, m, 2), 0xF14D6E28u);
    std::vector<uint32_t> zeros(20, 0);
    EXPECT_EQ(kMaaIso.mac(0x80018001, 0x80018000, zeros.data(), zeros.size()), 0xDB79FBDCu);
}

// A datagram of `payload` bytes with a fixed header.
std::vector<uint8_t> datagram(size_t payload, uint8_t flags = 0)
{
    // The vector starts zeroed, so the checksum (bytes 10 and 11) and code (12 and 13) stay 0
    // unless a test sets them.
    std::vector<uint8_t> d(14 + payload);
    d[0] = 18;
    d[1] = 0x21;
    d[2] = 0x21;
    d[3] = flags;
    // The functions under test get only a pointer and must take the length from these two bytes,
    // so they have to agree with the buffer's size.
    d[4] = static_cast<uint8_t>(payload >> 8);
    d[5] = static_cast<uint8_t>(payload);
    d[6] = 0x12;
    d[7] = 0x34;
    d[8] = d[9] = 0xFF;
    for (size_t i = 0; i < payload; i++)
        d[14 + i] = static_cast<uint8_t>(i * 37 + 11);
    return d;
}

// RFC 1071 sum with words 5 and 6 zeroed and an odd byte as a low-half value.
uint16_t rfc1071(std::vector<uint8_t> d)
{
    // d is a copy, so the caller's datagram keeps its fields.
    d[10] = d[11] = d[12] = d[13] = 0;
    uint32_t sum = 0;
    size_t n = d.size();
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
    if (n & 1)
        sum += d[n - 1];
    // Folding can carry again, hence a loop: 0x1FFFF becomes 0x10000 and only then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    // Network order, the form ptPktChecksum returns for copying straight into the header.
    return htons(static_cast<uint16_t>(~sum));
}

TEST(PtChecksum, MatchesRfc1071OverAllLengths)
{
    for (size_t p : {0, 1, 2, 9, 10, 255, 1005, 1006}) {
        auto d = datagram(p);
        EXPECT_EQ(ptPktChecksum(d.data()), rfc1071(d)) << p;
    }
    // Odd length: the last byte counts in the low half (0x01 adds 1).
    auto d = datagram(1);
    d[14] = 0;
    uint16_t a = ntohs(ptPktChecksum(d.data()));
    d[14] = 1;
    // The checksum is the complement of the sum, so it drops by 1 as the byte rises by 1; in the
    // high half the byte would move it by 256.
    EXPECT_EQ(static_cast<uint16_t>(a - ntohs(ptPktChecksum(d.data()))), 1);
    EXPECT_EQ(ptPktChecksum(nullptr), 0);
}

TEST(PtChecksum, IgnoresOnlyItsOwnAndTheCodeField)
{
    auto d = datagram(20);
    uint16_t base = ptPktChecksum(d.data());
    // Flipping 0x40 in byte 4 turns length 20 into 16404, and the checksum then reads that far.
    // The added bytes are zero, so only the flipped bit can alter the sum.
    d.resize(d.size() + 0x8000);    // room for a length field changed by a bit
    for (size_t i = 0; i < 14 + 20; i++) {
        auto e = d;
        e[i] ^= 0x40;
        bool skipped = i >= 10 && i <= 13;
        // Compared both ways: bytes 10 to 13 must leave the result alone, and a flip in any other
        // byte must change it.
        EXPECT_EQ(ptPktChecksum(e.data()) == base, skipped) << "byte " << i;
    }
}

TEST(PtAuthCode, CoverageKeysAndSequence)
{
    // Keys are addresses in network order, as inet_addr yields them.
    const uint32_t keyA = inet_addr("10.20.0.1"), keyB = inet_addr("10.20.0.2");
    auto d = datagram(30, PT_PKT_FLAG_AUTH_HDR);
    // The last argument selects the coverage (true: whole datagram); the flag in the header is
    // only data here, so both coverages can be compared on one datagram.
    uint16_t hdrOnly = ptPktAuthCode(d.data(), keyA, false);
    // Header-only coverage: payload byte 9 and later are not covered, byte 8 is.
    auto e = d;
    e[14 + 9] ^= 1;
    EXPECT_EQ(ptPktAuthCode(e.data(), keyA, false), hdrOnly);
    EXPECT_NE(ptPktAuthCode(e.data(), keyA, true), ptPktAuthCode(d.data(), keyA, true));
    e = d;
    e[14 + 8] ^= 1;
    EXPECT_NE(ptPktAuthCode(e.data(), keyA, false), hdrOnly);
    // A payload of 9 bytes is covered whole either way.
    auto s = datagram(9);
    // 14 + 9 bytes is just what header-only coverage reaches.
    EXPECT_EQ(ptPktAuthCode(s.data(), keyA, false), ptPktAuthCode(s.data(), keyA, true));
    // Key and sequence change the code; the code field itself does not.
    EXPECT_NE(ptPktAuthCode(d.data(), keyB, false), hdrOnly);
    e = d;
    // Byte 7 is the low byte of the sequence number.
    e[7] ^= 1;
    EXPECT_NE(ptPktAuthCode(e.data(), keyA, false), hdrOnly);
    e = d;
    e[12] = 0xAA;
    e[13] = 0x55;
    // A receiver can therefore compute the code with the received one still in place.
    EXPECT_EQ(ptPktAuthCode(e.data(), keyA, false), hdrOnly);
    EXPECT_EQ(ptPktAuthCode(nullptr, keyA, true), 0);
}

// The 16-bit code from first principles: the generic algorithm fed with
// the key pair and the word order of the link.
TEST(PtAuthCode, IsTheSixteenBitAlgorithmOverTheLinkWordOrder)
{
    const ptAuthParams& p = ptAuthGet();
    // Built from the parameters in force, so the comparison does not depend on their values.
    const Maa16 maa = {p.or1, p.or2, p.and1, p.and2, p.mod1, p.mod2};
    const uint32_t key = inet_addr("192.168.7.9");
    for (size_t payload : {0, 7, 10}) {
        auto d = datagram(payload);
        uint16_t len = static_cast<uint16_t>(payload), seq = 0x1234, ack = 0xFFFF;
        uint16_t sum = static_cast<uint16_t>(d[10] << 8 | d[11]);
        const uint8_t k[4] = {192, 168, 7, 9};
        // For payload 7 the key bytes give 192 ^ 9 = 0xC9, the header bytes 0x12 | 0x21 = 0x33,
        // and 7 & 0x1234 = 4, so j is 0xC937; sum is 0 because datagram() leaves that field empty.
        uint16_t j = static_cast<uint16_t>((((k[0] ^ k[3]) << 8) | d[0] | d[2]) ^ (len & seq) ^ sum);
        uint16_t kk = static_cast<uint16_t>((((k[1] ^ k[2]) << 8) | d[1] | d[3]) ^ (len & ack) ^ sum);
        std::vector<uint16_t> words;
        size_t n = d.size();
        // An odd last byte goes first, as a low-half value.
        if (n & 1)
            words.push_back(d[n - 1]);
        // Words run from the end to the start. With payload 7 that is the odd byte, words 9 to 7,
        // then 5 to 0, ten in all; word 6, the code field, is left out, while the checksum in word
        // 5 is covered.
        for (size_t w = n / 2; w-- > 7;)
            words.push_back(static_cast<uint16_t>(d[2 * w] << 8 | d[2 * w + 1]));
        for (size_t w = 6; w-- > 0;)
            words.push_back(static_cast<uint16_t>(d[2 * w] << 8 | d[2 * w + 1]));
        EXPECT_EQ(ntohs(ptPktAuthCode(d.data(), key, true)), maa.mac(j, kk, words.data(), words.size()))
            << payload;
    }
}

TEST(PtAuthParams, SettingsReplaceTheDefaultsAndRefuseBadModuli)
{
    auto d = datagram(12);
    uint32_t key = inet_addr("10.1.2.3");
    // Must be taken with the defaults in force, as the last check compares it with the code after
    // they are restored.
    uint16_t before = ptPktAuthCode(d.data(), key, true);
    ptAuthParams p = ptAuthDefaults();
    p.and1 = 0x7FDE;
    ASSERT_EQ(ptAuthSet(p), 0);
    EXPECT_NE(ptPktAuthCode(d.data(), key, true), before);
    p.mod1 = 1;
    EXPECT_EQ(ptAuthSet(p), -1);
    // The parameters outlive the test, so the defaults are put back for whatever runs next.
    ASSERT_EQ(ptAuthSet(ptAuthDefaults()), 0);
    EXPECT_EQ(ptPktAuthCode(d.data(), key, true), before);
}

// FIPS 81 CBC example; triple DES with three equal keys is single DES.
TEST(PtCipher, DesCbcKnownAnswerAndTripleDesRoundTrip)
{
    const uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const uint8_t iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
    const uint8_t want[24] = {0xe5, 0xc7, 0xcd, 0xde, 0x87, 0x2b, 0xf2, 0x7c, 0x43, 0xe9, 0x34, 0x00,
                              0x8c, 0x38, 0x9c, 0x0f, 0x68, 0x37, 0x88, 0x49, 0x9a, 0x7c, 0x05, 0xf6};
    uint8_t buf[24];
    // Exactly 24 characters, three DES blocks, without the terminating zero.
    std::memcpy(buf, "Now is the time for all ", 24);
    // Works in place and counts blocks of 8 bytes, not bytes.
    ASSERT_EQ(ptDesCbcEncrypt(buf, 3, key, iv), 0);
    EXPECT_EQ(0, std::memcmp(buf, want, 24));
    ASSERT_EQ(ptDesCbcDecrypt(buf, 3, key, iv), 0);
    EXPECT_EQ(0, std::memcmp(buf, "Now is the time for all ", 24));
    uint8_t k3[24];
    // With equal keys the encrypt, decrypt, encrypt sequence collapses into one encryption, so the
    // single DES answer must come out.
    for (int i = 0; i < 3; i++)
        std::memcpy(k3 + 8 * i, key, 8);
    std::memcpy(buf, "Now is the time for all ", 24);
    ASSERT_EQ(pt3DesCbcEncrypt(buf, 3, k3, iv), 0);
    EXPECT_EQ(0, std::memcmp(buf, want, 24));
    // Changes the second byte of the middle key. Bit 0x10 is a real key bit; the lowest bit of a
    // DES key byte is parity and would change nothing.
    k3[9] ^= 0x10;
    std::memcpy(buf, "Now is the time for all ", 24);
    pt3DesCbcEncrypt(buf, 3, k3, iv);
    EXPECT_NE(0, std::memcmp(buf, want, 24));
    pt3DesCbcDecrypt(buf, 3, k3, iv);
    EXPECT_EQ(0, std::memcmp(buf, "Now is the time for all ", 24));
    EXPECT_EQ(ptDesCbcEncrypt(nullptr, 1, key, iv), -1);
}

} // namespace
