// Debug words typed by an operator, on the serial console and over TCP
// port 5003 from the lan namespace; a word that sends a port's media
// elsewhere lands in the fault log with the session's source.
//
//   lan ns                               board ns
//   client 10.20.0.1  --- TCP 5003 --->  eth0 10.20.0.2  (LMON_Task)
//                                        serial console pty <- Operator
#include "maint/tests/lmon_remote.h"

#include "VOCE/common/voce/dtl.h"
#include "gateway/dspchan.h"
#include "gateway/passthru.h"
#include "platform/board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

std::atomic<int> g_sends{0};

VOCE_Status count_send(uint32_t, uint8_t, DTL_Msg*)
{
    g_sends++;
    return VOCE_OK;
}

// The console's records of the words that copy media elsewhere.
std::string maint_log()
{
    std::ifstream f(plat_path("/maint_log.txt"));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class DebugOperator : public LmonNetnsTest
{
protected:
    static void SetUpTestSuite()
    {
        // Set before the console tasks start, which then read them.
        g_pfnPassThruSend = count_send;
        g_uiConId[5] = 5; // port 5 has a channel: none is created
        LmonNetnsTest::SetUpTestSuite();
    }
    static uint8_t fax_tcf() { return __atomic_load_n(&g_bFaxTcf, __ATOMIC_RELAXED); }
};

TEST_F(DebugOperator, WordsRunOnTheSerialConsole)
{
    Operator& op = Operator::get();
    op.type("\r");
    ASSERT_NE(op.read_until(has("Enter Password: ")).find("Enter Password: "), std::string::npos);
    op.type("zorfu\r");
    op.read_until(has("main> "));
    op.type("tcfon\r");
    std::string got = op.read_until(has("main> "));
    EXPECT_NE(got.find(" TCF On "), std::string::npos) << got;
    EXPECT_EQ(fax_tcf(), 1);
    g_sends = 0;
    op.type("txdis 05\r");
    got = op.read_until(has("main> "));
    EXPECT_NE(got.find("g_wPacket_Tx_Fifo4[5] = "), std::string::npos) << got;
    EXPECT_EQ(g_sends.load(), 1);
    op.type("retdm 05 0012a1b2c3d4\r");
    got = op.read_until(has("main> "));
    EXPECT_NE(got.find("UD_TDM_REDIRECT_DSPENCAPS >>> "), std::string::npos) << got;
    EXPECT_NE(maint_log().find("\"retdm050012a1b2c3d4\" from console"), std::string::npos) << maint_log();
    op.type("txdis 5x\r");
    got = op.read_until(has("main> "));
    EXPECT_NE(got.find("usage : txdis port[00~31]"), std::string::npos) << got;
    op.type("x\r");
    op.read_until(has("Maintenance Utility"));
}

TEST_F(DebugOperator, WordsRunOverTcpAndTheMaintenanceLogNamesThePeer)
{
    Remote r;
    ASSERT_TRUE(r.ok());
    r.read_until(has("TCP_PASS : "));
    r.type("kvomtra\r");
    ASSERT_NE(r.read_until(has("accepted!")).find("OK! You are accepted!"), std::string::npos);
    r.type("\r");
    r.read_until(has("Enter Password: "));
    r.type("zorfu\r");
    ASSERT_NE(r.read_until(has("main> ")).find("main> "), std::string::npos);

    std::string got = r.cmd("tcfoff");
    EXPECT_NE(got.find(" TCF Off "), std::string::npos) << got;
    EXPECT_EQ(fax_tcf(), 0);
    g_sends = 0;
    got = r.cmd("redir 1 05 0012a1b2c3d4");
    EXPECT_NE(got.find("UD_PACKET_REDIRECT_DSPENCAPS >>> "), std::string::npos) << got;
    EXPECT_EQ(g_sends.load(), 9);
    std::string log = maint_log();
    EXPECT_NE(log.find("\"redir1050012a1b2c3d4\" from tcp 10.20.0.1:"), std::string::npos) << log;
    got = r.cmd("udtrace 2 0012a1b2c3d4");
    EXPECT_NE(got.find("usage : udtrace"), std::string::npos) << got;
    EXPECT_EQ(maint_log().find("udtrace2"), std::string::npos);
    r.type("x\r");
    r.read_until(has("Maintenance Utility"));
    // Take the console back on the serial line.
    Operator::get().read_until(has("SVC_PASS : "));
    Operator::get().type("gulpa\r");
    Operator::get().read_until(has("halted!"));
}

} // namespace
