// Device manager: device table rules, channel and conference slots, and
// the built-in defaults.
#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/ut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Each test runs between a fresh DMGR_Init and DMGR_Close. The fixture, not the manager, owns the
// channel arrays put into devices. It frees them only after DMGR_Close, so the device table never
// points at freed arrays while the manager closes.
class Dmgr : public testing::Test {
protected:
    // Each entry is really a whole VENG_Chnl* array, cast to fit the element type. It may only be
    // passed to free(), never read as a channel.
    std::vector<VENG_Chnl*> chanArrays;

    void SetUp() override { ASSERT_EQ(DMGR_Init(), VOCE_OK); }
    void TearDown() override
    {
        DMGR_Close();
        for (auto* a : chanArrays)
            free(a);
    }

    // The device is built on the stack, so the tests must fetch the table's own copy with
    // DMGR_GetDevice. The array is recorded before the add, so the array of a refused device is
    // freed too.
    VOCE_Status add(uint32_t id, uint16_t maxChannels = 8)
    {
        DMGR_Device d{};
        d.uDevId = id;
        d.wMaxChannels = maxChannels;
        // calloc matters here: a null entry is what marks a channel slot as empty.
        d.ppstChnls = static_cast<VENG_Chnl**>(calloc(maxChannels, sizeof(VENG_Chnl*)));
        chanArrays.push_back(reinterpret_cast<VENG_Chnl*>(d.ppstChnls));
        d.stSupChnl.uConnId = id;
        d.stSupChnl.wDspChnlId = 0xFFFF;
        return DMGR_AddDevice(&d);
    }
};

TEST_F(Dmgr, DeviceTableFullAndDuplicateIdAnywhere)
{
    // Ids run upwards from 100 and fill the slots in order, so 100 sits in slot 0, 101 in slot 1
    // and 105 in slot 5.
    for (uint32_t i = 0; i < DMGR_MAX_DEVICES; ++i)
        ASSERT_EQ(add(100 + i), VOCE_OK);
    EXPECT_EQ(add(500), VOCE_ERR_NO_MEMORY);
    // A free slot before the duplicate's slot does not hide the duplicate.
    DMGR_RemoveDevice(100);
    // Slot 0 is free now, but id 105 lives further on. The add has to search the whole table for
    // the id before it takes a free slot.
    EXPECT_EQ(add(105), VOCE_ERR_DEVICE_PRESENT);
    EXPECT_EQ(add(500), VOCE_OK);
    DMGR_Device* d = DMGR_GetDevice(500);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->uSlot, 0u);
    // The device passed in was a local of add() and is gone by now, so a supervisor still pointing
    // at it would dangle.
    EXPECT_EQ(d->stSupChnl.pstDev, d);  // supervisor points at the table copy
    EXPECT_EQ(DMGR_GetDevice(100), nullptr);

    // 0xFFFFFFFF starts the walk at slot 0, and the cursor comes back holding the slot found. A
    // cursor of 1 yields id 101 from slot 1 itself, so a caller must step the cursor past a hit to
    // go on.
    uint32_t cursor = 0xFFFFFFFF;
    EXPECT_EQ(DMGR_GetNextDevice(&cursor), d);
    EXPECT_EQ(cursor, 0u);
    cursor = 1;
    EXPECT_EQ(DMGR_GetNextDevice(&cursor)->uDevId, 101u);
    testing::internal::CaptureStdout();
    DMGR_RemoveDevice(9999);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DMGR_RemoveDevice: Dev does not exist\n");
}

TEST_F(Dmgr, ChannelsBySlotAndConnectionId)
{
    // Eight channels make slots 0 to 7 valid, so 8 is the first one refused below. 0xFFFF is
    // accepted besides these and selects the supervisor channel.
    ASSERT_EQ(add(0, 8), VOCE_OK);
    DMGR_Device* d = DMGR_GetDevice(0);
    EXPECT_EQ(DMGR_GetChannel(0, 0xFFFF), &d->stSupChnl);
    EXPECT_EQ(DMGR_GetChannel(0, 8), nullptr);
    EXPECT_EQ(DMGR_GetChannel(3, 1), nullptr);

    VENG_Chnl* c = DMGR_AddChnl(d, 2, 77);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(DMGR_GetChannel(0, 2), c);
    EXPECT_EQ(DMGR_GetConnection(77), c);
    EXPECT_EQ(DMGR_AddChnl(d, 2, 78), nullptr);     // slot used
    EXPECT_EQ(DMGR_AddChnl(d, 8, 79), nullptr);     // out of range
    EXPECT_EQ(DMGR_AddChnl(d, 3, 77), nullptr);     // connection id exists
    // The add refused for its duplicate id must leave slot 3 empty, or the slot would be lost to
    // later adds.
    EXPECT_EQ(d->ppstChnls[3], nullptr);

    // 0x80000001 is negative when read as a signed 32-bit number, so ids must be handled as
    // unsigned.
    VENG_Chnl* e = DMGR_AddChnl(d, 5, 0x80000001u);  // ids above INT_MAX work too
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(DMGR_GetConnection(0x80000001u), e);
    EXPECT_EQ(DMGR_MoveChnl(d, 2, 5), -1);          // target used: both stay
    EXPECT_EQ(d->ppstChnls[2], c);
    EXPECT_EQ(d->ppstChnls[5], e);
    EXPECT_EQ(DMGR_MoveChnl(d, 4, 6), -1);          // source empty
    EXPECT_EQ(DMGR_MoveChnl(d, 2, 9), -1);
    // Moving a channel onto its own slot succeeds although that slot is in use, so this case has
    // to be told apart from an occupied target.
    EXPECT_EQ(DMGR_MoveChnl(d, 2, 2), 0);
    EXPECT_EQ(DMGR_MoveChnl(d, 2, 6), 0);
    EXPECT_EQ(d->ppstChnls[6], c);
    EXPECT_EQ(d->ppstChnls[2], nullptr);
    EXPECT_EQ(DMGR_GetConnection(77), c);

    DMGR_RemoveChnl(d, 6);
    // Removing an empty slot, or slot 200 of 8, must do nothing. The range has to be checked
    // before the array is read.
    DMGR_RemoveChnl(d, 6);
    DMGR_RemoveChnl(d, 200);
    EXPECT_EQ(DMGR_GetConnection(77), nullptr);
    EXPECT_EQ(DMGR_GetChannel(0, 6), nullptr);
    DMGR_RemoveChnl(d, 5);
}

TEST_F(Dmgr, ConferencesByIndexAndId)
{
    ASSERT_EQ(add(0), VOCE_OK);
    DMGR_Device* d = DMGR_GetDevice(0);
    // Conference indexes run from 0 to 63, and both the add and the lookup refuse 64.
    EXPECT_EQ(DMGR_AddConf(d, 64, 1), nullptr);
    DMGR_Conf* c = DMGR_AddConf(d, 3, 1000);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->wConfIndex, 3);
    EXPECT_EQ(c->pstDev, d);
    EXPECT_EQ(DMGR_AddConf(d, 3, 1001), nullptr);   // slot used
    EXPECT_EQ(DMGR_AddConf(d, 4, 1000), nullptr);   // id exists
    EXPECT_EQ(d->apstConfs[4], nullptr);
    EXPECT_EQ(DMGR_GetConference(1000), c);
    EXPECT_EQ(DMGR_GetConfOfDevice(0, 3), c);
    EXPECT_EQ(DMGR_GetConfOfDevice(0, 64), nullptr);
    // Ownership passes to the conference: DMGR_RemoveConf frees this block, so it must come from
    // the malloc family and the test must not free it.
    c->pstParams = static_cast<VOCE_ConfParams*>(calloc(1, sizeof(VOCE_ConfParams)));
    DMGR_RemoveConf(d, 3);  // frees the conference's own copies too
    EXPECT_EQ(DMGR_GetConference(1000), nullptr);
    EXPECT_EQ(DMGR_GetConfOfDevice(0, 3), nullptr);
}

TEST_F(Dmgr, BuiltInDefaults)
{
    DMGR_LibDefaults* lib = DMGR_GetDefaults();
    EXPECT_EQ(lib->uRespTimeout, 30u);
    EXPECT_EQ(lib->uMaxDevices, 20u);
    EXPECT_EQ(lib->uCountryCount, 2u);
    EXPECT_EQ(DMGR_GetRespTimeout(), 30u);

    // The getter returns an untyped pointer whose real type depends on the connection kind, so
    // each cast must match the kind asked for.
    auto* v = static_cast<DMGR_VoipParams*>(DMGR_GetConnDefaults(VOCE_CONN_VOIP));
    auto* f = static_cast<DMGR_FoipParams*>(DMGR_GetConnDefaults(VOCE_CONN_FOIP));
    ASSERT_NE(v, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(DMGR_GetConnDefaults(3), nullptr);
    EXPECT_EQ(v->stVoiceOp.uVoiceOperation, 1u);
    EXPECT_EQ(v->stVoiceOp.uRtpHeaderV, 2u);
    EXPECT_EQ(v->stVoiceOp.uSSRC, 0x12345678u);
    const uint16_t jb[6] = {0, 200, 0, 10000, 0, 500};
    EXPECT_EQ(memcmp(v->stJbOpt.awJb, jb, sizeof jb), 0);
    const uint8_t vo[12] = {20, 0, 1, 1, 1, 0, 0, 1, 0, 1, 1, 7};
    EXPECT_EQ(memcmp(v->stVoiceOpt.aucOpt, vo, sizeof vo), 0);
    EXPECT_EQ(v->stVoiceOpt.wOpt, 4);
    EXPECT_EQ(v->stEchoCancel.aucOpt[10], 15);
    EXPECT_EQ(v->astPtTable[5].ucPayloadType, 96);
    EXPECT_EQ(v->astPtTable[22].ucPayloadType, 13);
    EXPECT_EQ(v->astPtTable[3].ucPayloadType, 255);
    EXPECT_EQ(v->stCmd805B.auFlag[7], 1u);
    EXPECT_EQ(v->stIpUdpHdr.ucTtl, 128);
    EXPECT_EQ(v->stIpUdpHdr.wFragment, 0x40);
    EXPECT_EQ(v->stFaxOpt.uA1, 1u);
    EXPECT_EQ(v->stFaxOpt.ucA3, 3);
    EXPECT_EQ(v->ucFaxLevel, 10);
    EXPECT_EQ(v->uAutoFaxEnable, 0u);
    EXPECT_EQ(v->usAutoFaxEvents, 3);
    // The fax defaults differ from the voice ones here (uVoiceOperation 0 against 1, aucOpt[9] 0
    // against 1) but share ucFaxLevel 10, so the two blocks cannot be merged.
    EXPECT_EQ(f->stVoiceOp.uVoiceOperation, 0u);
    EXPECT_EQ(f->stVoiceOpt.aucOpt[9], 0);
    EXPECT_EQ(f->stVoiceOpt.aucOpt[DMGR_VOICEOPT_LAW], 1);
    EXPECT_EQ(f->ucFaxLevel, 10);

    DMGR_ConfDefaults* cd = DMGR_GetConfDefaults();
    const int16_t co[10] = {60, -440, -320, 1000, 2, 0, 2, 100, 2, 200};
    EXPECT_EQ(cd->stConfOpt.uPresent, 0u);
    EXPECT_EQ(memcmp(cd->stConfOpt.awOpt, co, sizeof co), 0);
    EXPECT_EQ(cd->stPartOpt.wOpt2, 176);

    DMGR_DevTypeDefaults* t0 = DMGR_GetDevTypeDefaults(0);
    ASSERT_NE(t0, nullptr);
    EXPECT_EQ(DMGR_GetDevTypeDefaults(3), nullptr);
    EXPECT_EQ(t0->astCodec[0].wCoding, 4);
    EXPECT_EQ(t0->astCodec[0].astRange[0].ucMax, 30);
    EXPECT_EQ(t0->astCodec[0].astRange[0].ucMin, 20);
    EXPECT_EQ(t0->astCodec[4].ucRanges, 2);
    EXPECT_EQ(t0->astCodec[4].astRange[1].ucMax, 60);
    EXPECT_EQ(t0->astCodec[18].astRange[0].ucMin, 10);
    // Codec 1 is supported yet has no ranges, so a range count of 0 must not be read as
    // unsupported.
    EXPECT_EQ(t0->astCodec[1].uSupported, 1u);
    EXPECT_EQ(t0->astCodec[1].ucRanges, 0);
    EXPECT_EQ(t0->astCodec[3].uSupported, 0u);

    // With a country count of 2, index 1 is the last valid one.
    EXPECT_NE(DMGR_GetCountryData(1), nullptr);
    EXPECT_EQ(DMGR_GetCountryData(2), nullptr);
    EXPECT_STREQ(VOCE_GetVersion(), "VOCE Library Release 2.3.2, API Version 3.1");
}

} // namespace
