// The gateway's DSP glue against dspsim: the synchronous command channel
// through the library's transport and DTL_CB, tracked connection creation
// and a patched pass-through command.
#include "gw_fixture.h"

#include "gateway/dspcmd.h"
#include "gateway/dspevent.h"
#include "gateway/passthru.h"
#include "gateway/tests/dsp_lib.h"
#include "gateway/tests/dsp_sim.h"
#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_api.h"

#include <cstring>
#include <string>

namespace {

using DspOnSim = DspLibTest;

TEST_F(DspOnSim, VersionCheckAndPhyAccessGetTheirAnswers)
{
    char copy[64] = {};
    EXPECT_EQ(Vsp_CheckSpuVersion(copy), 9u);
    EXPECT_STREQ(copy, "VSP_4_2_7");
    sim_->ctl("version VSP_4_0_7");
    EXPECT_EQ(Vsp_CheckSpuVersion(nullptr), 0u);

    // A PHY write is answered; the read's reply carries the value in data word 4.
    EXPECT_EQ(phy_write(0, 4, 0x01E1), 0);
    EXPECT_EQ(phy_read(0, 4), 0x01E1);
}

TEST_F(DspOnSim, BlockingCreateLeavesNoRecordAndPassThruReachesTheChannel)
{
    EXPECT_EQ(Voce_Create_Connection(2, 0, 0, 2), 2);
    EXPECT_EQ(uiCmdRecvd_g, 1u);
    EXPECT_EQ(UT_SearchAVLTree(g_pResultTree, static_cast<int32_t>(uiReqId_g)), nullptr);

    g_uiConId[2] = 2;
    g_wPacket_Tx_Fifo4[2] = 0x1408;
    sim_->ctl("clear");
    Set_PassThru_Cmd(2, VOIP_VOICE_OPT_ENABLE);
    std::string log = sim_->ctl("log");
    EXPECT_NE(log.find("\"fcode\": 32769"), std::string::npos) << log;
    EXPECT_NE(log.find("5128"), std::string::npos) << log;       // 0x1408 as sent
    g_uiConId[2] = -1;
}

} // namespace
