// Peer group payloads: layout, element parsing and the sender check.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "link/pt_grp.h"
#include "link/pt_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
// Host order, as ownIPv4 and the parsed addresses are compared; on the wire the same value reads
// 10, 20, 0, 2.
constexpr uint32_t kOwn = 0x0A140002;   // 10.20.0.2

class GroupPayload : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_ptStack.ownIPv4 = kOwn;
        std::memcpy(g_ptStack.ownMac, kMac, 6);
        // The stack state is global and outlives a test, so the group state starts afresh here;
        // the wrap test counts on the id counter being 1.
        ptGrpStateReset();
    }
    // A request as an owner would send it.
    static Bytes request(uint16_t toId, const uint8_t* toMac, uint32_t toIp)
    {
        // Kind 2 and op 0x21, then elements of type, length and value with the high byte first:
        // group 7 in 49, and the addressee's identity, MAC and IPv4 address in 50 to 52.
        Bytes p = {2, 0x21, 49, 2, 0, 7, 50, 2, static_cast<uint8_t>(toId >> 8), static_cast<uint8_t>(toId), 51, 6};
        p.insert(p.end(), toMac, toMac + 6);
        p.insert(p.end(), {52, 4, static_cast<uint8_t>(toIp >> 24), static_cast<uint8_t>(toIp >> 16),
                           static_cast<uint8_t>(toIp >> 8), static_cast<uint8_t>(toIp)});
        // The sender's identity, MAC and address follow in 53 to 55, then a one-byte element 17,
        // which makes 45 bytes in all.
        p.insert(p.end(), {53, 2, 0x05, 0x21, 54, 6, 2, 0, 0, 0, 0, 0x21, 55, 4, 10, 20, 0, 1, 17, 1, 1});
        return p;
    }
    static PtCtrlRx rx(const Bytes& p) { return {p.data(), static_cast<uint16_t>(p.size()), 0x0A140001, 5588, 0x44}; }
};

TEST_F(GroupPayload, IdentityAndLayout)
{
    EXPECT_EQ(ptGrpNodeIdentity(), 0x0522);
    uint8_t out[64];
    const uint8_t to[6] = {2, 0, 0, 0, 0, 0x21};
    // 45 is 2 leading bytes, 40 for elements 49 to 55 (4+4+8+6+4+8+6) and 3 for the final value
    // element. Elements 53 to 55 are filled from the identity, MAC and address of this board, not
    // from arguments.
    ASSERT_EQ(ptGrpBuildPayload(out, false, 0x24, 7, 0x0521, to, 0x0A140001, 1), 45);
    const Bytes want = {2, 0x24,
                        49, 2, 0, 7,
                        50, 2, 0x05, 0x21,
                        51, 6, 2, 0, 0, 0, 0, 0x21,
                        52, 4, 10, 20, 0, 1,
                        53, 2, 0x05, 0x22,
                        54, 6, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,
                        55, 4, 10, 20, 0, 2,
                        33, 1, 0};
    EXPECT_EQ(Bytes(out, out + 45), want);
    // The value selector is inverted on the wire; a request ends in 17.
    ASSERT_EQ(ptGrpBuildPayload(out, true, 0x11, 0, 0, nullptr, 0, 0), 45);
    // Offset 42 is where the value element starts, after 2 + 40 bytes.
    EXPECT_EQ(Bytes(out + 42, out + 45), (Bytes{17, 1, 1}));
    EXPECT_EQ(Bytes(out + 10, out + 18), (Bytes{51, 6, 0, 0, 0, 0, 0, 0})) << "null MAC: zeros";
}

TEST_F(GroupPayload, PutTlvEdges)
{
    // The 0xEE filling shows which bytes a call left untouched.
    uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const uint8_t v[2] = {1, 2};
    EXPECT_EQ(ptGrpPutTlv(nullptr, 49, 2, v), 0);
    // A missing value is refused only when the length says there is one; with length 0 the next
    // call writes just type and length and returns 2.
    EXPECT_EQ(ptGrpPutTlv(out, 49, 2, nullptr), 0);
    EXPECT_EQ(out[0], 0xEE) << "nothing written";
    EXPECT_EQ(ptGrpPutTlv(out, 49, 0, nullptr), 2);
    EXPECT_EQ(ptGrpPutTlv(out, 49, 2, v), 4);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{49, 2, 1, 2, 0xEE}));
}

TEST_F(GroupPayload, ParseStopsAtOtherTypesAndNeverReadsPastThePayload)
{
    Bytes p = request(0x0522, kMac, kOwn);
    PtGrpElems e;
    uint8_t seen;
    // Elements start after kind and op; the trailing 17 ends the run.
    EXPECT_EQ(ptGrpParseTlvs(p.data() + 2, static_cast<int>(p.size()) - 2, &e, true, &seen), 40);
    // One bit for each of the seven types 49 to 55, all present here.
    EXPECT_EQ(seen, 0x7F);
    EXPECT_EQ(e.groupId, 7);
    EXPECT_EQ(e.toId, 0x0522);
    EXPECT_EQ(e.toIPv4, kOwn);
    EXPECT_EQ(e.fromIPv4, 0x0A140001u);
    EXPECT_EQ(0, std::memcmp(e.toMac, kMac, 6));
    // Four bytes hold just the group element, so the parse ends after it.
    ASSERT_EQ(ptGrpParseTlvs(p.data() + 2, 4, &e, false, &seen), 4);
    EXPECT_EQ(e.groupId, 0x0700) << "network order without toHost";
    // A value cut off by the payload's end is read only as far as it goes.
    Bytes cut = {52, 4, 10, 20};
    // The element claims four value bytes but two are there: the result counts the 4 bytes
    // present, not 6, and the missing address bytes read as zero.
    ASSERT_EQ(ptGrpParseTlvs(cut.data(), static_cast<int>(cut.size()), &e, true, &seen), 4);
    EXPECT_EQ(e.toIPv4, 0x0A140000u);
    // A single byte cannot hold both type and length, so nothing is consumed.
    EXPECT_EQ(ptGrpParseTlvs(cut.data(), 1, &e, true, &seen), 0);
}

TEST_F(GroupPayload, SenderCheck)
{
    const uint8_t other[6] = {2, 9, 9, 9, 9, 9};
    const uint8_t zero[6] = {};
    // With addressed set, identity, MAC and address must all match exactly. Without it, zeros
    // match anybody, and the identity acts as a filter whose zero parts match anything: board
    // 0x0522 has type 0x22 in the low byte, subclass 1 in the next two bits and class 1 above
    // them. So 0x0400 (class 1 only) passes and 0x0800 (class 2) does not, while subclass 3 also
    // takes a board of subclass 1.
    struct Case {
        const char* name;
        uint16_t toId;
        const uint8_t* mac;
        uint32_t ip;
        bool addressed, pass;
    } cases[] = {
        {"addressed to this board", 0x0522, kMac, kOwn, true, true},
        {"addressed, other MAC", 0x0522, other, kOwn, true, false},
        {"addressed, other address", 0x0522, kMac, kOwn + 1, true, false},
        {"addressed, other identity", 0x0521, kMac, kOwn, true, false},
        {"addressed, anybody", 0, zero, 0, true, false},
        {"discovery of anybody", 0, zero, 0, false, true},
        {"discovery of this board", 0x0522, kMac, kOwn, false, true},
        {"discovery, other address", 0, zero, kOwn + 1, false, false},
        {"discovery, other MAC", 0, other, 0, false, false},
        {"filter: node type 0x21", 0x0021, zero, 0, false, false},
        {"filter: gateways", 0x0022, zero, 0, false, true},
        {"filter: class 1 of anything", 0x0400, zero, 0, false, true},
        {"filter: class 2", 0x0800, zero, 0, false, false},
        {"filter: subclass 2", 0x0222, zero, 0, false, false},
        {"filter: subclass 3", 0x0322, zero, 0, false, true},
    };
    for (const Case& c : cases) {
        // p is a named variable because rx() keeps a pointer to its bytes until the check returns.
        Bytes p = request(c.toId, c.mac, c.ip);
        EXPECT_EQ(ptGrpCheckSender(rx(p), c.addressed), c.pass) << c.name;
    }
}

TEST_F(GroupPayload, SendRefusesWhatIsNotAGroupPayloadAndIdsWrap)
{
    Bytes p = request(0x0522, kMac, kOwn);
    // Byte 0 is the kind and byte 1 the op; each is spoiled on its own, with the kind put back
    // before the op is changed.
    p[0] = 1;
    EXPECT_EQ(ptGrpSend(p.data(), static_cast<uint16_t>(p.size()), 0x0A140001, 5588, 0), -1);
    p[0] = 2;
    p[1] = 0x33;
    EXPECT_EQ(ptGrpSend(p.data(), static_cast<uint16_t>(p.size()), 0x0A140001, 5588, 0), -1);
    EXPECT_EQ(ptGrpSend(nullptr, 0, 0x0A140001, 5588, 0), -1);
    EXPECT_EQ(ptGrpGetIdCounter(), 1);
    // A new id is also stored as the current group, which the next line reads back.
    EXPECT_EQ(ptGrpNewGroupId(), 1);
    EXPECT_EQ(ptGrpGetGroupId(), 1);
    // Draws 2 to PT_GRP_ID_MAX - 1, so that the following call returns the maximum itself. The
    // wrap then goes to 1 and skips 0, the value that stands for no group.
    for (int i = 2; i < PT_GRP_ID_MAX; i++)
        ptGrpNewGroupId();
    EXPECT_EQ(ptGrpNewGroupId(), PT_GRP_ID_MAX);
    EXPECT_EQ(ptGrpNewGroupId(), 1) << "back to 1 after 65520";
}

} // namespace
