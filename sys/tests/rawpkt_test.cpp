// Byte-level helpers of the raw packet services.
#include "sys/rawpkt.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{

TEST(Checksum, Ipv4HeaderOfAKnownPacket)
{
    // A captured IPv4 header whose checksum is 0xB861.
    uint8_t h[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                     0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    EXPECT_EQ(ip_checksum(h, 10), 0xB861);
    put_be16(h, 10, 0xB861);
    EXPECT_EQ(ip_checksum(h, 10), 0) << "a header with its checksum sums to zero";
}

TEST(Checksum, UdpOverPseudoHeaderPadsAnOddLastByte)
{
    // 10.0.0.1:1000 -> 10.0.0.2:2000, payload "abc"; worked out by hand:
    // pseudo 0a00+0001+0a00+0002+0011+000b = 141f, header 03e8+07d0+000b
    // = 0bc3, data 6162+6300 = c462 -> sum e444 -> checksum 1bbb.
    uint8_t p[11] = {0x03, 0xe8, 0x07, 0xd0, 0x00, 0x0b, 0x00, 0x00, 'a', 'b', 'c'};
    EXPECT_EQ(udp_checksum(p, 0x0A000001, 0x0A000002, 17), 0x1BBB);
    put_be16(p, 6, 0x1BBB);
    EXPECT_EQ(udp_checksum(p, 0x0A000001, 0x0A000002, 17), 0);
}

TEST(Checksum, IcmpEchoOfAKnownMessage)
{
    uint8_t m[8] = {8, 0, 0, 0, 0xF5, 0x5A, 0x00, 0x01};
    // 0800 + f55a + 0001 = 0xFD5B -> 0x02A4
    EXPECT_EQ(icmp_checksum(m, 8), 0x02A4);
}

TEST(Bytes, BigEndianStoresAndLoadsAtOffsets)
{
    uint8_t b[8] = {};
    put_be32(b, 1, 0x11223344);
    put_be16(b, 5, 0xA1B2);
    const uint8_t want[8] = {0, 0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2, 0};
    EXPECT_EQ(0, std::memcmp(b, want, 8));
    EXPECT_EQ(get_be32(b, 1), 0x11223344u);
    EXPECT_EQ(get_be16(b, 5), 0xA1B2);
    EXPECT_EQ(util_htons(0x1234), 0x3412);
    EXPECT_EQ(util_htonl(0x11223344), 0x44332211u);
    char s[8];
    util_strcpy(s, "kema");
    EXPECT_STREQ(s, "kema");
}

TEST(Time, DiffBorrowsASecondWhenMicrosecondsAreSmaller)
{
    struct Case {
        timeval a, b;
        int64_t ms;
    } cases[] = {
        {{10, 900000}, {11, 100000}, 200},
        {{10, 100000}, {10, 350000}, 250},
        {{5, 0}, {8, 999999}, 3999},
    };
    for (auto& c : cases)
        EXPECT_EQ(timeval_diff_ms(&c.a, &c.b), c.ms);
}

TEST(List, AppendKeepsOrderAndFindMatchesTheKey)
{
    UtilNode a{nullptr, 3}, b{nullptr, 9}, c{nullptr, 3};
    UtilNode* head = nullptr;
    list_append(&head, &a);
    list_append(&head, &b);
    list_append(&head, &c);
    EXPECT_EQ(list_find(head, 9), &b);
    EXPECT_EQ(list_find(head, 3), &a);
    EXPECT_EQ(list_find(head, 4), nullptr);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.next, &c);
}

} // namespace
