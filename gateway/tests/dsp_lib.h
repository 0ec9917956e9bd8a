// Opening and closing the DSP library around the tests against dspsim.
#pragma once

#include "gateway/dspcmd.h"
#include "gateway/dspevent.h"
#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_api.h"

#include <gtest/gtest.h>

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
