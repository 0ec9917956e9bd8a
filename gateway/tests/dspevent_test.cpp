// DSP request tracking and the per-port DSP event handler.
#include "gw_fixture.h"

#include "gateway/dspevent.h"
#include "gateway/passthru.h"
#include "sys/config.h"
#include "VOCE/common/voce/ut.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

class DspTracking : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        InitResultTracking();
        g_pResultTree = UT_CreateAVLTree();
        for (int p = 0; p < 32; ++p) {
            iT38LocalSwitchReqId[p] = -1;
            g_dwFaxSwitchArmed[p] = 0;
        }
    }
    void TearDown() override
    {
        // Records a test left behind (failed results keep theirs).
        for (uint32_t id = 1; id <= uiReqId_g; ++id) {
            auto* n = static_cast<RESULT_NODE*>(UT_SearchAVLTree(g_pResultTree, id));
            if (n) {
                UT_RemFromAVLTree(g_pResultTree, id);
                delete n;
            }
        }
        UT_DeleteAVLTree(g_pResultTree);
        g_pResultTree = nullptr;
        GwTest::TearDown();
    }
    uint32_t track(uint32_t conId, uint8_t level = 0)
    {
        VOCE_ReqBlock b{};
        Voce_PrepareRequest(&b, CheckResult_PEP, 1);
        AddExpectedResult(nullptr, conId, level, b.uReqId, nullptr, 0);
        return b.uReqId;
    }
    static bool tracked(uint32_t id) { return UT_SearchAVLTree(g_pResultTree, id) != nullptr; }
};

TEST_F(DspTracking, RequestIdsCountUpAndAResultRemovesItsRecordOnce)
{
    VOCE_ReqBlock a{}, b{};
    Voce_PrepareRequest(&a, CheckResult_PEP, 1);
    Voce_PrepareRequest(&b, CheckResult_PEP, 0);
    EXPECT_EQ(a.uReqId, 1u);
    EXPECT_EQ(a.pfnReqDoneCb, &CheckResult_PEP);
    EXPECT_EQ(b.uReqId, 2u);
    EXPECT_EQ(b.pfnReqDoneCb, nullptr);             // blocking

    uint32_t id = track(4);
    ASSERT_TRUE(tracked(id));
    CheckResult_PEP(4, 0, VOCE_OK, nullptr, 0, id);
    EXPECT_FALSE(tracked(id));
    EXPECT_EQ(uiCmdRecvd_g, 1u);
    CheckResult_PEP(4, 0, VOCE_OK, nullptr, 0, id);  // already checked: traced, ignored
    EXPECT_EQ(uiCmdRecvd_g, 1u);

    id = track(4, 2);
    CheckResult_PEP(5, 0, VOCE_OK, nullptr, 0, id);  // other id and level: still matched
    EXPECT_FALSE(tracked(id));
    EXPECT_EQ(uiCmdRecvd_g, 2u);
}

TEST_F(DspTracking, AFailedResultRecordsTheReasonAndReboots)
{
    for (VOCE_Status st : {VOCE_ERR_PENDING, -1}) {
        uint32_t id = track(1);
        ConfigSetParam("RESET_VSPD", "");
        EXPECT_THROW(CheckResult_PEP(1, 0, st, nullptr, 0, id), Rebooted) << st;
        EXPECT_EQ(key("RESET_VSPD"), "CheckResult_PEP");
    }
    // The lock was released on the way out: tracking goes on.
    uint32_t id = track(2);
    CheckResult_PEP(2, 0, VOCE_OK, nullptr, 0, id);
    EXPECT_FALSE(tracked(id));
}

TEST_F(DspTracking, T38CompletionStartsTheFaxThreadOnlyWhileArmed)
{
    g_atFaxThread[3] = pthread_t{};
    uint32_t id = track(3);
    iT38LocalSwitchReqId[3] = static_cast<int32_t>(id);
    CheckResult_PEP(3, 0, VOCE_OK, nullptr, 0, id);  // not armed
    EXPECT_EQ(iT38LocalSwitchReqId[3], static_cast<int32_t>(id));

    id = track(3);
    iT38LocalSwitchReqId[3] = static_cast<int32_t>(id);
    g_dwFaxSwitchArmed[3] = 1;
    uint8_t data[4] = {};
    CheckResult_PEP(3, 0, VOCE_OK, data, 4, id);     // with data: nothing further
    EXPECT_EQ(g_dwFaxSwitchArmed[3], 1u);

    id = track(3);
    iT38LocalSwitchReqId[3] = static_cast<int32_t>(id);
    CheckResult_PEP(3, 0, VOCE_OK, nullptr, 0, id);
    ASSERT_NE(g_atFaxThread[3], pthread_t{});
    pthread_join(g_atFaxThread[3], nullptr);
    g_atFaxThread[3] = pthread_t{};
    EXPECT_EQ(iT38LocalSwitchReqId[3], -1);
    EXPECT_EQ(g_dwFaxSwitchArmed[3], 0u);

    uint32_t again = track(3);
    iT38LocalSwitchReqId[3] = -1;
    CheckResult_PEP(3, 0, VOCE_OK, nullptr, 0, again);
    EXPECT_EQ(g_atFaxThread[3], pthread_t{});
}

TEST_F(DspTracking, ACreateTheLibraryRefusesLeavesItsRecord)
{
    // No device is open: the library refuses, so nothing completes it.
    EXPECT_EQ(Voce_Create_Connection(2, 0, 0, 2), 2);
    EXPECT_TRUE(tracked(uiReqId_g));
    EXPECT_EQ(uiCmdRecvd_g, 0u);
    EXPECT_EQ(Voce_Create_Connection(40, 0, 0, 2), 40);  // no such slot: nothing asked
    EXPECT_EQ(uiReqId_g, 1u);
}

class DspEvents : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        for (int p = 0; p < 32; ++p) {
            g_oDtmfStartFlag[p] = g_oDtmfDigit[p] = 0;
            g_dwDtmfStartTime[p] = 0;
            g_oDtmfReportReady[p] = g_oDtmfReportDigit[p] = g_oDtmfMuteReq[p] = 0;
            g_wPacketRxDisabled[p] = 0;
            g_oPlcRestoreTimer[p] = 0;
            g_oFaxToneState[p] = g_oAnsToneEnded[p] = g_oFaxCall[p] = g_oCidActive[p] = 0;
            g_wPacket_Opt_Fifo8[p] = 1;
        }
        g_wNationCode[0] = 0x44, g_wNationCode[1] = 0xFF;
    }
    static void tone(uint32_t conId, uint16_t toneId, uint32_t stamp)
    {
        VOCE_EventData e{};
        e.stToneDetect.uConnId = conId;
        e.stToneDetect.wToneId = toneId;
        e.stToneDetect.uTimeStamp = stamp;
        g_apfnPortEventCb[conId % 3000 % 32](eVOCE_TONE_DETECT_EVENT, &e);
    }
};

TEST_F(DspEvents, DigitsLongEnoughAreReportedAndMuteTheConnectedPort)
{
    g_oVoiceConnected[1] = 1;
    tone(1, 5, 1000);
    EXPECT_EQ(g_oDtmfStartFlag[1], 1);
    EXPECT_EQ(g_oDtmfMuteReq[1], 1);
    EXPECT_EQ(g_oPlcRestoreTimer[1], 255);
    EXPECT_EQ(g_wPacket_Opt_Fifo8[1], 0);            // concealment off for the digit
    tone(1, 0xFF, 1400);
    EXPECT_EQ(g_oDtmfStartFlag[1], 0);
    EXPECT_EQ(g_oDtmfReportReady[1], 1);
    EXPECT_EQ(g_oDtmfReportDigit[1], 5);
    EXPECT_EQ(g_wPacketRxDisabled[1], 25);
    EXPECT_EQ(g_oPlcRestoreTimer[1], 200);
    EXPECT_EQ(g_oDtmfDigit[1], 5);                   // kept after the end

    g_oDtmfReportReady[1] = 0;
    tone(1, 7, 2000);
    tone(1, 0xFF, 2200);                             // 200 units: too short
    EXPECT_EQ(g_oDtmfReportReady[1], 0);
    EXPECT_EQ(g_wPacketRxDisabled[1], 2);
    EXPECT_EQ(g_oPlcRestoreTimer[1], 255);

    // Time stamps wrap.
    tone(1, 3, 0xFFFFFF00u);
    tone(1, 0xFF, 0x100);
    EXPECT_EQ(g_oDtmfReportDigit[1], 3);
}

TEST_F(DspEvents, DigitCodesAndTheConferenceConnectionsPort)
{
    struct Case {
        uint16_t tone;
        uint8_t code;
    };
    for (Case c : {Case{0, 10}, Case{9, 9}, Case{10, 11}, Case{11, 12}}) {
        g_oDtmfReportReady[5] = 0;
        tone(3005, c.tone, 0);
        tone(3005, 0xFF, 500);
        EXPECT_EQ(g_oDtmfReportReady[5], 1) << c.tone;
        EXPECT_EQ(g_oDtmfReportDigit[5], c.code) << c.tone;
    }
    EXPECT_EQ(g_oDtmfMuteReq[5], 0);                 // port 5 not connected
    for (uint16_t t : {0x11, 0x20, 0x30}) {
        g_oDtmfDigit[5] = 4;
        tone(5, t, 0);
        EXPECT_EQ(g_oDtmfDigit[5], 0) << t;
    }
    g_oDtmfDigit[5] = 4;
    tone(5, 0x22, 0);                                // V.21 flags: digit kept
    EXPECT_EQ(g_oDtmfDigit[5], 4);
}

TEST_F(DspEvents, LettersUnderNation82FFAndTheirEnd)
{
    g_oVoiceConnected[2] = 1;
    g_wNationCode[0] = 0x82;
    tone(2, 13, 0);                                  // B
    EXPECT_EQ(g_oDtmfStartFlag[2], 0);
    EXPECT_EQ(g_oDtmfMuteReq[2], 0);
    tone(2, 14, 0);                                  // C: in progress, not muted
    EXPECT_EQ(g_oDtmfStartFlag[2], 1);
    EXPECT_EQ(g_oDtmfMuteReq[2], 0);
    g_wNationCode[0] = 0x44;
    tone(2, 15, 100);                                // D elsewhere: muted
    EXPECT_EQ(g_oDtmfMuteReq[2], 1);
    tone(2, 0xFF, 600);                              // a letter ends, unreported
    EXPECT_EQ(g_oDtmfStartFlag[2], 0);
    EXPECT_EQ(g_oDtmfReportReady[2], 0);
    EXPECT_EQ(g_oPlcRestoreTimer[2], 200);
}

TEST_F(DspEvents, AnswerToneEndIsReportedOnceUnlessInAFaxCall)
{
    const uint8_t id3[4] = {1, 2, 3, 4};
    std::memcpy(g_dwCallID[3], id3, 4);
    tone(3, 0x10, 0);
    EXPECT_EQ(g_oFaxToneState[3], 4);
    tone(3, 0xFF, 10);
    tone(3, 0xFF, 20);
    std::vector<SentMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type(), CSLNK_MSG_FAX_EVENT);
    EXPECT_EQ(s[0].body(), (std::vector<uint8_t>{4}));
    EXPECT_EQ(0, std::memcmp(s[0].cslnk.data(), id3, 4));
    EXPECT_EQ(g_oAnsToneEnded[3], 1);
    EXPECT_EQ(g_oFaxToneState[3], 0);

    g_oAnsToneEnded[3] = 0;
    g_oFaxCall[3] = 1;
    tone(3, 0x10, 0);
    tone(3, 0xFF, 10);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(g_oAnsToneEnded[3], 1);

    board(11);                                       // four-port board: slot 6 is port 2
    const uint8_t id2[4] = {9, 9, 9, 2};
    std::memcpy(g_dwCallID[2], id2, 4);
    tone(6, 0x10, 0);
    tone(6, 0xFF, 10);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(0, std::memcmp(s[0].cslnk.data(), id2, 4));
}

TEST_F(DspEvents, CallerIdEndAndEventsWithoutAPort)
{
    g_oCidActive[4] = 1;
    VOCE_EventData e{};
    e.stWord1.uConnId = 4;
    e.stWord1.wValue = 1;
    Voce_Event_Handler(eVOCE_CALLER_ID_CMPLT_EVENT, &e);
    EXPECT_EQ(g_oCidActive[4], 1);                   // stopped, not completed
    e.stWord1.wValue = 0;
    Voce_Event_Handler(eVOCE_CALLER_ID_CMPLT_EVENT, &e);
    EXPECT_EQ(g_oCidActive[4], 0);

    e.stToneDetect.uConnId = 40;                     // no such port: ignored
    e.stToneDetect.wToneId = 1;
    Voce_Event_Handler(eVOCE_TONE_DETECT_EVENT, &e);
    Voce_Event_Handler(eVOCE_TONE_DETECT_EVENT, nullptr);
    VOCE_EventData u{};
    u.stUndefined.uId = 7;
    u.stUndefined.wFcode = 0x8011;
    u.stUndefined.wCount = 2;
    u.stUndefined.awParams[1] = 999;
    Voce_Event_Handler(eVOCE_UNDEFINED_EVENT, &u);   // unknown fax state: dumped
    for (int p = 0; p < 32; ++p)
        EXPECT_EQ(g_oDtmfDigit[p], 0);
}

} // namespace
