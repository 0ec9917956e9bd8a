// Opening and closing the DSP library around the tests against dspsim.
#pragma once

#include "gateway/dspcmd.h"
#include "gateway/dspevent.h"
#include "gateway/tests/dsp_sim.h"
#include "gateway/tests/gw_fixture.h"
#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_api.h"

#include <gtest/gtest.h>
#include <memory>

// Opens device 0 with the gateway's event callback and a short response
// time-out, and creates the command and result trees.
inline void dsp_lib_open()
{
    ASSERT_EQ(VOCE_Init(), 0);
    DMGR_GetDefaults()->uRespTimeout = 1;
    ASSERT_EQ(VOCE_OpenDevice(0, DevEventCallback), 0);
    g_pDspCmdTree = UT_CreateAVLTree();
    InitResultTracking();
    g_pResultTree = UT_CreateAVLTree();
}

// Closes the library, sets tracing up again (later tests trace through it)
// and deletes both trees.
inline void dsp_lib_close()
{
    VOCE_Close();
    UT_Init();
    UT_DeleteAVLTree(g_pDspCmdTree);
    g_pDspCmdTree = nullptr;
    UT_DeleteAVLTree(g_pResultTree);
    g_pResultTree = nullptr;
}

// A gateway test against dspsim on its board root, the library open on it.
class DspLibTest : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        if (IsSkipped())
            return;
        KEMA_REQUIRE_DSP_NET();
        sim_ = std::make_unique<DspSim>(root_.path());
        ASSERT_TRUE(sim_->ok()) << "dspsim did not start";
        dsp_lib_open();
    }
    void TearDown() override
    {
        if (sim_) {
            dsp_lib_close();
            sim_.reset();
        }
        GwTest::TearDown();
    }
    std::unique_ptr<DspSim> sim_;
};
