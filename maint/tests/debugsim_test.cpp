// Debug words whose commands go to the DSP, against dspsim: the
// pass-through commands it receives and the PHY registers it answers.
#include "maint/debugcmd.h"
#include "maint/memcmd.h"
#include "maint/tests/cli_line.h"
#include "maint/tests/console_start.h"

#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_api.h"
#include "gateway/dspchan.h"
#include "gateway/dspcmd.h"
#include "gateway/dspevent.h"
#include "gateway/netcfg.h"
#include "gateway/passthru.h"
#include "gateway/line.h"
#include "gateway/tests/dsp_lib.h"
#include "gateway/tests/dsp_sim.h"
#include "platform/board.h"
#include "sys/cons.h"
#include "sys/line.h"
#include "sys/tests/fake_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace
{

class DebugOnSim : public ::testing::Test
{
protected:
    static constexpr int32_t kLine = 6;
    FakeLine fake;
    std::unique_ptr<DspSim> sim;

    void SetUp() override
    {
        KEMA_REQUIRE_DSP_NET();
        start_console();
        ASSERT_NE(fake.attach(kLine), nullptr);
        CONS_OutDelete(0);
        ASSERT_EQ(CONS_OutCreate(0, kLine, 16384, 1), 0);
        sim = std::make_unique<DspSim>(plat_root());
        ASSERT_TRUE(sim->ok()) << "dspsim did not start";
        dsp_lib_open();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Voce_Create_Connection(2, 0, 0, 2), 2);
        g_uiConId[2] = 2;
    }
    void TearDown() override
    {
        g_uiConId[2] = -1;
        dsp_lib_close();
        sim.reset();
        CONS_OutDelete(0);
        CONS_OutCreate(0, LINE_SERIAL, 16384, 1);
        LINE_Unregister(kLine);
    }
    std::string run(const char* text)
    {
        fake.take();
        EXPECT_EQ(Maint_DebugCommand(static_cast<uint8_t>(std::strlen(text)), text), 1) << text;
        return printed();
    }
    // The "phy" word of the console; what it printed.
    std::string phy(const char* text)
    {
        CliLine* l = cli_line(text);
        fake.take();
        mnt_Phy(l);
        return printed();
    }
    // What the console line took in the next 150 ms.
    std::string printed()
    {
        std::string got;
        wait_for(
            [&] {
                got += fake.take();
                return false;
            },
            150);
        return got;
    }
    // Function codes of the commands dspsim received since the last clear.
    std::vector<long> received()
    {
        std::string log = sim->ctl("log");
        std::vector<long> all;
        // Only the frames the DSP received ("dir": "rx").
        for (size_t at = log.find("\"dir\": \"rx\""); at != std::string::npos;
             at = log.find("\"dir\": \"rx\"", at + 1)) {
            size_t end = log.find("\"dir\": ", at + 1);
            for (long f :
                 json_ints(log.substr(at, end == std::string::npos ? std::string::npos : end - at), "fcode"))
                all.push_back(f);
        }
        return all;
    }
};

TEST_F(DebugOnSim, PassThroughWordsReachTheDsp)
{
    sim->ctl("clear");
    run("txdis02");
    std::vector<long> f = received();
    ASSERT_EQ(f, std::vector<long>{0x8001});
    EXPECT_NE(sim->ctl("log").find(std::to_string(g_wPacket_Tx_Fifo4[2])), std::string::npos);
    EXPECT_TRUE(g_wPacket_Tx_Fifo4[2] & 8);

    g_oDualFilter = 0;
    sim->ctl("clear");
    run("echocan021");
    EXPECT_EQ(received(), std::vector<long>{0x8006});
    EXPECT_NE(sim->ctl("log").find(std::to_string(0x9487)), std::string::npos);

    sim->ctl("clear");
    run("getver");
    EXPECT_EQ(received(), std::vector<long>{0x0025});

    // A refused word sends nothing.
    sim->ctl("clear");
    run("txdis2");
    EXPECT_TRUE(received().empty());
}

TEST_F(DebugOnSim, RegrdReadsPhyRegistersThroughTheDsp)
{
    sim->ctl("phy 1 21 0x1234");
    sim->ctl("phy 1 31 0xbeef");
    std::string got = run("regrd21");
    EXPECT_EQ(got, "Registered MAP 15: 1234\r\n");
    got = run("regrd");
    const char* labels[] = {"00", "01", "02", "03", "04", "05", "06", "07", "15", "1B", "1F"};
    size_t at = 0;
    for (const char* l : labels) {
        at = got.find(std::string("Registered MAP ") + l + " : ", at);
        ASSERT_NE(at, std::string::npos) << l << " in " << got;
    }
    EXPECT_NE(got.find("Registered MAP 15 : 1234\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("Registered MAP 1F : beef\r\n"), std::string::npos) << got;
}

// "phy" reads and writes the register it names on PHY 1 (LAN 2); a
// register above 0x1F is refused before anything reaches the DSP.
TEST_F(DebugOnSim, PhyGetAndSetReachTheRegisterTheyName)
{
    const std::string head = " mdio read about lan2\n\r";
    sim->ctl("phy 1 5 0xabcd");
    EXPECT_EQ(phy("phy get 5"), head + " [0x05] : 0xabcd\n\r");

    sim->ctl("clear");
    EXPECT_EQ(phy("phy set 1F 51234"), ""); // the value's low 16 bits
    EXPECT_EQ(received(), std::vector<long>{0x0040});
    EXPECT_EQ(phy("phy get 1f"), head + " [0x1f] : 0x1234\n\r");

    std::string all = head + " [Registers] : values\n\r";
    for (int r = 0; r < 32; r++) {
        char l[32];
        int v = r == 1 ? 0x786D : r == 5 ? 0xabcd : r == 31 ? 0x1234 : 0;
        std::snprintf(l, sizeof l, " [0x%02x] : 0x%04x\n\r", r, v);
        all += l;
    }
    EXPECT_EQ(phy("phy get"), all);
    EXPECT_EQ(phy("phy get 20"), all);

    const std::string usage = " usage : phy get|set hex-reg-offset hex-val lan-id(1/2)\n\r";
    for (const char* text : {"phy set 20 8000", "phy set 120 8000"}) {
        sim->ctl("clear");
        EXPECT_EQ(phy(text), usage) << text;
        EXPECT_TRUE(received().empty()) << text << " reached the DSP";
    }
    EXPECT_EQ(phy("phy get 0"), head + " [0x00] : 0x0000\n\r");
}

} // namespace
