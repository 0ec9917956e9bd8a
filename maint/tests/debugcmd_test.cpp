// The debug command words: what each prints, what it changes and which
// pass-through commands it sends (the library's call replaced by a
// recorder), and the refusal of malformed numbers.
#include "maint/debugcmd.h"
#include "maint/maint.h"
#include "maint/tests/console_start.h"

#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "gateway/dspchan.h"
#include "gateway/dspevent.h"
#include "gateway/hooks.h"
#include "gateway/netcfg.h"
#include "gateway/passthru.h"
#include "gateway/regist.h"
#include "gateway/startup.h"
#include "gateway/line.h"
#include "gateway/systone.h"
#include "platform/board.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "sys/faultlog.h"
#include "sys/line.h"
#include "sys/tests/fake_line.h"
#include "web/download.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Command numbers of what was sent: N for record N of the table, 100 + R
// for redirect record R (every record whose bytes equal what was sent).
std::vector<std::vector<int>> g_sent;

VOCE_Status record(uint32_t, uint8_t, DTL_Msg* m)
{
    std::vector<int> hits;
    for (int n = 0; n < kPassThruCmds; n++) {
        const PASSTHRU_CMD& c = g_stPassThruCmds[n];
        if (c.uFifoLength && c.uFifoLength == m->uFifoLength &&
            !std::memcmp(c.ausFifo, m->pFifo, m->uFifoLength))
            hits.push_back(n);
    }
    for (int r = 0; r < 3; r++) {
        const PASSTHRU_CMD& c = g_stRedirectCmds[r];
        if (c.uFifoLength && c.uFifoLength == m->uFifoLength &&
            !std::memcmp(c.ausFifo, m->pFifo, m->uFifoLength))
            hits.push_back(100 + r);
    }
    g_sent.push_back(hits);
    return VOCE_OK;
}

bool sent_is(const std::vector<int>& want)
{
    if (want.size() != g_sent.size())
        return false;
    for (size_t i = 0; i < want.size(); i++)
        if (std::find(g_sent[i].begin(), g_sent[i].end(), want[i]) == g_sent[i].end())
            return false;
    return true;
}

std::string sent_text()
{
    std::string s;
    for (const auto& h : g_sent) {
        s += "{";
        for (int n : h)
            s += std::to_string(n) + " ";
        s += "} ";
    }
    return s;
}

std::string file(const char* board_path)
{
    std::ifstream f(plat_path(board_path));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string key(const char* name)
{
    char v[100] = {};
    return ConfigGetParam(name, v, sizeof v) == CONFIG_OK ? v : "<none>";
}

class DebugWords : public ::testing::Test
{
protected:
    static constexpr int32_t kLine = 6;
    FakeLine fake;
    PassThruSendFn saved = nullptr;
    // The words patch the command records; later tests send the defaults.
    std::vector<PASSTHRU_CMD> savedCmds{g_stPassThruCmds, g_stPassThruCmds + kPassThruCmds};
    std::vector<PASSTHRU_CMD> savedRedirect{g_stRedirectCmds, g_stRedirectCmds + 3};

    void SetUp() override
    {
        start_console();
        ConfigParamInit();
        ConfigClearAll(); // what other tests stored
        ASSERT_NE(fake.attach(kLine), nullptr);
        CONS_OutDelete(0);
        ASSERT_EQ(CONS_OutCreate(0, kLine, 16384, 1), 0);
        saved = g_pfnPassThruSend;
        g_pfnPassThruSend = record;
        g_oPortCount = 8;
        for (int p = 0; p < 32; p++)
            g_uiConId[p] = p; // every port has a channel: none is created
        g_sent.clear();
    }
    void TearDown() override
    {
        g_pfnPassThruSend = saved;
        std::copy(savedCmds.begin(), savedCmds.end(), g_stPassThruCmds);
        std::copy(savedRedirect.begin(), savedRedirect.end(), g_stRedirectCmds);
        for (int p = 0; p < 32; p++)
            g_uiConId[p] = -1;
        CONS_OutDelete(0);
        CONS_OutCreate(0, LINE_SERIAL, 16384, 1);
        LINE_Unregister(kLine);
    }
    // Runs one word; its result and what it printed.
    int run(const std::string& text, std::string* out)
    {
        fake.take();
        g_sent.clear();
        int rc = Maint_DebugCommand(static_cast<uint8_t>(text.size() & 0xFF), text.c_str());
        std::string got;
        for (int i = 0; i < 20; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::string more = fake.take();
            if (more.empty() && i > 3)
                break;
            got += more;
        }
        *out = got;
        return rc;
    }
};

struct Case {
    const char* text;
    const char* want;             // in the output ("" = anything)
    std::vector<int> cmds;        // pass-through commands, in order
    std::function<bool()> effect; // the state afterwards
};

TEST_F(DebugWords, WordsPrintTheirTextsSendTheirCommandsAndSetTheirState)
{
    g_oDualFilter = 1;
    const Case cases[] = {
        {"txdis05", "g_wPacket_Tx_Fifo4[5] = ", {8}, [] { return (g_wPacket_Tx_Fifo4[5] & 8) != 0; }},
        {"txdis 05",
         "Tx Disable\r\n",
         {8},
         [] { return g_stPassThruCmds[8].ausFifo[4] == g_wPacket_Tx_Fifo4[5]; }},
        {"txena05", "Tx Enable\r\n", {8}, [] { return (g_wPacket_Tx_Fifo4[5] & 8) == 0; }},
        {"dpass03", "dtmf pass at port[3] ...\n", {54, 78}, nullptr},
        {"dpass08", "port[8] error!!\n", {}, nullptr},
        {"ddetect02", "dtmf pass at port[2] ...\n", {53, 77}, nullptr},
        {"dfectune04", "", {90}, nullptr},
        {"dfecquery09", "uasge : dfecquery port[00~31]\n", {}, nullptr},
        {"srtpinfo01", "SavedConfSrtp[1].UseFlag1/2 = 0/0\n", {}, nullptr},
        {"srtpinfo08", "uasge : srtpinfo port[00~31]\n", {}, nullptr},
        {"echocan031", "", {7, 82, 6}, nullptr},
        {"echocan030", "", {7, 83, 6}, nullptr},
        {"echocan32", "port=32 error\r\n", {}, nullptr},
        {"settdm02", "UD_TDM_REDIRECT_DSPENCAPS >>> \r\n", {7, 0, 2, 47, 48, 49, 43, 45, 6}, nullptr},
        {"repkt3", "UD_TDM_REDIRECT_DSPENCAPS >>> \r\n", {7, 43, 45, 6}, nullptr},
        {"retdm010012a1b2c3d4",
         "Dest  Mac : 00 12 a1 b2 c3 d4 \r\n",
         {7, 101, 0, 2, 47, 48, 49, 43, 45, 6},
         [] {
             const uint16_t* w = g_stRedirectCmds[1].ausFifo;
             return w[5] == 0x1200 && w[6] == 0xb2a1 && w[7] == 0xd4c3;
         }},
        {"redir1010012a1b2c3d4",
         "UD_PACKET_REDIRECT_DSPENCAPS >>> \r\n",
         {7, 101, 43, 45, 47, 48, 49, 58, 6},
         nullptr},
        {"getver", "", {75}, nullptr},
        {"echog205", "", {42}, [] { return g_stPassThruCmds[42].ausFifo[4] == 0xFF74; }}, // -140
        {"echog246", "", {42}, [] { return g_stPassThruCmds[42].ausFifo[4] == 60; }},
        {"faxdg001234", "Fax DataGram: 1234\r\n", {}, [] { return g_stPassThruCmds[70].ausFifo[4] == 1234; }},
        {"faxpopt2", "g_stPassThruCmds[65].ausFifo[4] = 70\n", {}, nullptr},
        {"faxpopt5",
         "usage : faxpopt type(1~4) (5)\n",
         {},
         [] { return g_stPassThruCmds[65].ausFifo[4] == 0x70; }},
        {"faxcmd", "Disable ECM Moe : disecm\r\n", {}, nullptr},
        {"tcfon", "\r\n TCF On \r\n", {}, [] { return g_bFaxTcf == 1; }},
        {"tcfoffset", "\r\n TCF Off \r\n", {}, [] { return g_bFaxTcf == 0; }},
        {"enaecm", "", {}, [] { return g_oFaxEcmEnable == 1; }},
        {"disecm", "", {}, [] { return g_oFaxEcmEnable == 0; }},
        {"t3812", "\r\nfax test : 12\r\n", {}, nullptr},
        {"setport42", "Set Port : 42\r\n", {}, nullptr},
        {"setgnr312", "g_oSetRxGain[3] = 12\n", {}, nullptr},
        {"setgnt312", "g_oSetTxGain[3] = 12\n", {}, nullptr},
        {"miprd", "TAVPIPADDRESS : \r\n", {}, nullptr},
        {"tavpset",
         "config set tavpAddress : 10.20.0.1\r\n",
         {},
         [] { return key("TAVPIPADDRESS") == "10.20.0.1"; }},
        {"miprd", "TAVPIPADDRESS : 10.20.0.1\r\n", {}, nullptr},
        {"reboot", "Reboot : No\r\n", {}, nullptr},
        {"faxechocan",
         "Set Fax Echo Cancellation > ENABLE \r\n",
         {},
         [] { return g_oFaxEchoCan == 1 && key("FAXECHOCAN") == "ENABLED"; }},
        {"faxechocan0",
         "Set Fax Echo Cancellation > DISABLE \r\n",
         {},
         [] { return g_oFaxEchoCan == 0 && key("FAXECHOCAN") == "DISABLED"; }},
        {"faxechocan?", "Current setting : Fax Echo Cancellation > DISABLE \r\n", {}, nullptr},
        {"dualfilter11",
         "Set Dual filter > ENABLE : Dynamic Dual Filter \r\n",
         {},
         [] { return g_oDualFilter == 1 && key("DUALFILTER") == "DFDATTEN"; }},
        {"dualfilter?", "Current setting : Dual filter > ENABLE : Dynamic Dual Filter \r\n", {}, nullptr},
        {"dualfilter0", "Set Dual filter > DISABLE \r\n", {}, [] { return g_oDualFilter == 0; }},
        {"echocan051", "", {35}, nullptr},
        {"echocan050", "", {36}, nullptr},
        {"dualfilter",
         "Set Dual filter > ENABLE : Dual Filter \r\n",
         {},
         [] { return key("DUALFILTER") == "ENABLED"; }},
        {"dfdatten0", "", {}, [] { return g_stPassThruCmds[82].ausFifo[4] == 0x900F; }},
        {"dfdatten", "", {}, [] { return g_stPassThruCmds[82].ausFifo[4] == 0x920F; }},
        {"echocnlp1",
         "EchoCancel NLP Option : 1 \r\n",
         {},
         [] { return (g_stPassThruCmds[35].ausFifo[4] & 0xF0) == 0x80 && key("ECHOCANNLP") == "OPT1"; }},
        {"echocnlp",
         "EchoCancel NLP Option : Normal \r\n",
         {},
         [] { return (g_stPassThruCmds[35].ausFifo[4] & 0xF0) == 0 && key("ECHOCANNLP") == "OPTNOR"; }},
        {"echoctail", "Echo Tail Len = 0 \r\n", {}, [] { return key("ECHOCANTAIL") == "TAIL64"; }},
        {"echoctail65",
         "Echo Tail Len = 65 \r\n",
         {},
         [] { return (g_stPassThruCmds[35].ausFifo[4] & 0xF) == 7; }},
        {"echoctail96",
         "Echo Tail Len = 96 \r\n",
         {},
         [] { return (g_stPassThruCmds[35].ausFifo[4] & 0xF) == 0xB; }},
        {"echoctail128",
         "Echo Tail Len = 128 \r\n",
         {},
         [] { return (g_stPassThruCmds[35].ausFifo[4] & 0xF) == 0xF && key("ECHOCANTAIL") == "TAIL128"; }},
        {"udena32", "UD Trace >>> ENABLE : all port\r\n", {}, [] { return g_oUdTraceEnable[31] == 1; }},
        {"uddis05",
         "UD Trace >>> DISABLE : port=5\r\n",
         {},
         [] { return g_oUdTraceEnable[5] == 0 && g_oUdTraceEnable[4] == 1; }},
        {"udspu051",
         "UD Trace SPU >>> port=5, ENABLE\r\n",
         {},
         [] { return (g_oUdTraceSpu[5] & 0x0F) == 1; }},
        {"udtrace", "uddis port[00-31,32:all port] \r\n", {}, nullptr},
        {"udtrace10012A1b2c3d4",
         "Dest  Mac : 00 12 a1 b2 c3 d4 \r\n",
         {},
         [] { return g_oUdTraceDest == 1; }},
        {"dtmfe", "", {}, [] { return g_bDtmfTrace == 1; }},
        {"dtmfd", "", {}, [] { return g_bDtmfTrace == 0; }},
        {"tdmaa", "", {}, [] { return g_oTdmLaw == 0 && key("TDMSIDECODEC") == "ALAW"; }},
        {"tdmuu", "", {}, [] { return g_oTdmLaw == 1 && key("TDMSIDECODEC") == "ULAW"; }},
        {"loopd05", "", {}, [] { return (g_aucRingPulseReq[1] & 0x08) && g_wRingPulseLen == 120; }},
        {"hstate09", "\r\n Port(9) error!!!\r\n", {}, nullptr},
        {"tstat091", "tstat port[9] error\r\n", {}, nullptr},
        {"vstat081", "vstat port[8] error\r\n", {}, nullptr},
        {"dtmf0", "", {}, nullptr},
        {"lcodecxx", "\r\n <-- wrong parameter\n", {}, nullptr},
        {"lcodecrdcop", "\r\n <-- wrong parameter\n", {}, nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(run(c.text, &out), 1) << c.text;
        EXPECT_NE(out.find(c.want), std::string::npos) << c.text << " -> " << out;
        if (std::strncmp(c.want, "usage", 5) != 0) {
            EXPECT_EQ(out.find("usage : "), std::string::npos) << c.text << " -> " << out;
        }
        EXPECT_TRUE(sent_is(c.cmds)) << c.text << " sent " << sent_text();
        if (c.effect) {
            EXPECT_TRUE(c.effect()) << c.text;
        }
    }
}

TEST_F(DebugWords, SettrAndClrtrSwitchTheGatewayTraceAndTheKey)
{
    std::string out;
    EXPECT_EQ(run("settr", &out), 1);
    EXPECT_EQ(g_VoceDbgLevel[UT_MOD_APP].load(), 1);
    EXPECT_EQ(g_bBoardTrace.load(), 1);
    EXPECT_EQ(key("SETCONFIGTRACE"), "ON");
    EXPECT_EQ(run("clrtr", &out), 1);
    EXPECT_EQ(g_VoceDbgLevel[UT_MOD_APP].load(), 6);
    EXPECT_EQ(g_bBoardTrace.load(), 0);
    EXPECT_EQ(key("SETCONFIGTRACE"), "OFF");
    // Trace texts appear only while the gateway's threshold is at most 6.
    g_VoceDbgLevel[UT_MOD_APP] = 7;
    EXPECT_EQ(run("t3812", &out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(run("faxcmd", &out), 1); // a console text: always shown
    EXPECT_NE(out.find("Fax Option"), std::string::npos);
    UT_SetDebugLevel(7, 6);
}

TEST_F(DebugWords, UnknownWordsReturnZeroAndTheVstatUsageToo)
{
    const struct {
        const char* text;
        int rc;
        const char* out;
    } cases[] = {
        {"", 0, ""},
        {"zzz", 0, ""},
        {"ecgai", 0, ""}, // only with all six letters
        {"vstat", 0, "vstat portno flag[0, 1]\r\n"},
        {"vstat?", 0, "vstat portno flag[0, 1]\r\n"},
        {"tstat", 0, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(run(c.text, &out), c.rc) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    // Only the first 99 characters count: the port digits at 99-100 are gone.
    std::string longer = "dfecquery" + std::string(90, 'x') + "05";
    std::string out;
    EXPECT_EQ(run(longer, &out), 1);
    EXPECT_NE(out.find("usage : dfecquery"), std::string::npos) << out;
}

TEST_F(DebugWords, MalformedNumbersPrintTheUsageAndChangeNothing)
{
    g_wPacket_Tx_Fifo4[1] = 0;
    g_aucRingPulseReq[0] = 0;
    uint16_t redirect[24];
    std::memcpy(redirect, g_stRedirectCmds[0].ausFifo, sizeof redirect);
    const char* const cases[] = {
        "txdis",
        "txdis5",
        "txdis32",
        "txdisx1",
        "txena-1",
        "rdxop08",
        "rdxop",
        "echog247",
        "echog2x1",
        "sgainr947",
        "sgaint",
        "ecgain047",
        "ecgainx10",
        "dtmfp1x",
        "dtmfpa1",
        "dialt1",
        "dialt1x9",
        "dtmfi",
        "repkt",
        "repktx",
        "retdm0500",
        "retdm010012A1B2C3D4",
        "retdm320012a1b2c3d4",
        "redirx010012a1b2c3d4",
        "redir1320012a1b2c3d4",
        "setmac0012a1b2c3",
        "setmac0012a1b2c3dg",
        "udtrace20012a1b2c3d4",
        "udtrace00012a1b2c3d410.20.0",
        "udtrace00012a1b2c3d41.2.3.4.5",
        "udtrace00012a1b2c3dz10.1.1.1",
        "udtrace00012a1b2c3d4010.020.000.0771",
        "loopd32",
        "loopd",
        "hstate3x",
        "faxdg0012x4",
        "enamc12",
        "alert",
        "alert1",
        "settdm",
        "settdm40",
        "dpass",
        "ddetect0x",
        "dfectune",
        "srtpinfo",
        "echocan",
        "t38",
        "setport4",
        "faxpoptx",
        "regrd2x",
        "rdemac12a4",
        "uddis",
        "udena3",
        "udspu05",
        "udspu05x",
        "echoctail9x",
        "echoctail12x",
        "vstat08x",
        "tstatx",
        "setgnr",
    };
    for (const char* text : cases) {
        std::string out;
        EXPECT_EQ(run(text, &out), 1) << text;
        EXPECT_EQ(out.rfind("usage : ", 0), 0u) << text << " -> " << out;
        EXPECT_TRUE(g_sent.empty()) << text << " sent " << sent_text();
    }
    EXPECT_EQ(g_wPacket_Tx_Fifo4[1], 0);
    EXPECT_EQ(g_aucRingPulseReq[0], 0);
    EXPECT_EQ(std::memcmp(redirect, g_stRedirectCmds[0].ausFifo, sizeof redirect), 0);
}

TEST_F(DebugWords, UdtraceToAnIpDestinationFillsTheUdpRedirectRecord)
{
    in_addr a;
    inet_pton(AF_INET, "10.20.0.2", &a);
    g_dwLocalIpAddr = a.s_addr;
    inet_pton(AF_INET, "255.255.255.0", &a);
    g_dwNetMaskAddr = a.s_addr;
    std::string out;
    EXPECT_EQ(run("udtrace 0 0012a1b2c3d4 10.20.0.77", &out), 1);
    EXPECT_NE(out.find("Local  IP address : 10.20.0.2\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Dest   IP address : 10.20.0.77\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Router"), std::string::npos) << out; // same subnet: no ARP
    EXPECT_EQ(g_oUdTraceDest, 0);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(g_stRedirectCmds[0].ausFifo);
    const uint8_t want[] = {0x00, 0x12, 0xa1, 0xb2, 0xc3, 0xd4};
    EXPECT_EQ(std::memcmp(b + 10, want, 6), 0);
    EXPECT_EQ(std::memcmp(b + 16, g_oMacAddress, 6), 0);
    const uint8_t ips[] = {10, 20, 0, 2, 10, 20, 0, 77, 0x1f, 0x40, 0x1f, 0x40};
    EXPECT_EQ(std::memcmp(b + 36, ips, sizeof ips), 0);
    // Used words that copy media elsewhere are in the maintenance log, with the source.
    std::string log = file("/maint_log.txt");
    EXPECT_NE(log.find("=== Fault Time : "), std::string::npos) << log;
    EXPECT_NE(log.find("\"udtrace00012a1b2c3d410.20.0.77\" from console"), std::string::npos) << log;
}

TEST_F(DebugWords, WatchdogWordsLeaveTheWatchdogAloneWhileADownloadRuns)
{
    std::string out;
    g_oDownloading = 1;
    g_oWatchdogEnable = 1;
    EXPECT_EQ(run("diswd", &out), 1);
    EXPECT_EQ(g_oWatchdogEnable.load(), 1);
    g_oWatchdogEnable = 0;
    EXPECT_EQ(run("enawd", &out), 1);
    EXPECT_EQ(g_oWatchdogEnable.load(), 0);
    g_oWatchdogEnable = 1;
    EXPECT_EQ(run("mexit", &out), 1);
    EXPECT_EQ(g_oExitFlag.load(), 1);
    EXPECT_EQ(g_oWatchdogEnable.load(), 1);
    g_oDownloading = 0;
    EXPECT_EQ(run("diswd", &out), 1);
    EXPECT_EQ(g_oWatchdogEnable.load(), 0);
    EXPECT_EQ(run("enawd", &out), 1);
    EXPECT_EQ(g_oWatchdogEnable.load(), 1);
    EXPECT_EQ(run("mexit", &out), 1);
    EXPECT_EQ(g_oWatchdogEnable.load(), 0);
    g_oExitFlag = 0;
}

// Words that show state print exactly their texts with the values they name.
TEST_F(DebugWords, ShownStateIsTheWholeText)
{
    uint8_t mac[6];
    std::memcpy(mac, g_oMacAddress, 6);
    const uint8_t own[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    std::memcpy(g_oMacAddress, own, 6);
    const std::string head = "\r\n--------------------- Fax Option ---------------------------------\r\n"
                             "T.38       ECM Mode     Packet to TDM   TDM to Packet   Max. Datagram \r\n";
    struct {
        const char* text;
        std::function<void()> set;
        std::string want;
        std::vector<int> cmds;
    } cases[] = {
        {"faxopt",
         [] {
             g_oT38Enable = 0;
             g_oFaxEcmEnable = 0;
             g_stPassThruCmds[70].ausFifo[4] = 1234;
         },
         head + "  Off         Off        Frame Based      Frame Based       1234\r\n\r\n",
         {}},
        {"faxopt",
         [] {
             g_oT38Enable = 1;
             g_oFaxEcmEnable = 1;
             g_stPassThruCmds[70].ausFifo[4] = 72;
         },
         head + "  On          On         Byte Based       Byte Based        72\r\n\r\n",
         {}},
        {"echocpara",
         [] { g_stPassThruCmds[35].ausFifo[4] = 0x94a7; },
         "EchoCancel Parameter : fifo4=0x94a7 \r\n",
         {}},
        {"rdxop01",
         [] {
             g_abLineLed[1] = 0x5;      // 0x5F
             PolarRelayState[1] = 0x10; // | lamp relay 0x01
             g_aucLampByte[1][1] = 0x01;
             RingRelayState[1] = 0x20; // | pulse relay 0x02
             PulseRelayState[1] = 0x02;
         },
         "\r\nlineLed : 95\r\n, Polar|Msg : 17\r\n Ring|Power :34\r\n",
         {}},
        {"redir2010012a1b2c3d4",
         nullptr,
         "Board Mac : 02 00 5e 10 20 30 \r\nDest  Mac : 00 12 a1 b2 c3 d4 \r\n"
         "UD_TDM_REDIRECT_DSPENCAPS >>> \r\nUD_PACKET_REDIRECT_DSPENCAPS >>> \r\n",
         {7, 101, 0, 2, 43, 45, 47, 48, 49, 58, 6}},
        // No port above 31: nothing at all, with or without a flag.
        {"udspu32", nullptr, "", {}},
        {"udspu321", nullptr, "", {}},
        {"udspu99x", nullptr, "", {}},
        // The type follows the word directly.
        {"faxpoptx", nullptr, "usage : faxpopt type(1~4)\r\n", {}},
        {"faxpopt3", nullptr, "g_stPassThruCmds[65].ausFifo[4] = 3e\n", {}},
    };
    uint8_t spu[32];
    std::memcpy(spu, g_oUdTraceSpu, sizeof spu);
    for (const auto& c : cases) {
        if (c.set)
            c.set();
        std::string out;
        EXPECT_EQ(run(c.text, &out), 1) << c.text;
        EXPECT_EQ(out, c.want) << c.text;
        EXPECT_TRUE(sent_is(c.cmds)) << c.text << " sent " << sent_text();
    }
    EXPECT_EQ(std::memcmp(spu, g_oUdTraceSpu, sizeof spu), 0);
    std::memcpy(g_oMacAddress, mac, 6);
    g_oT38Enable = 0;
    g_oFaxEcmEnable = 0;
}

// enamc and dismc start and stop the serial device monitor: its start
// sends the cabinet number on the console UART, its stop gives the UART
// back to the console.
TEST_F(DebugWords, CabinetWordsStartAndStopTheSerialDeviceMonitor)
{
    Operator& op = Operator::get();
    op.drain();
    auto has = [](const std::string& what) {
        return [what](const std::string& got) { return got.find(what) != std::string::npos; };
    };
    std::string out;
    g_bCabinetCheck = 0;
    EXPECT_EQ(run("enamc042", &out), 1);
    EXPECT_EQ(out.find("usage"), std::string::npos) << out;
    EXPECT_EQ(__atomic_load_n(&g_bCabinetCheck, __ATOMIC_RELAXED), 1);
    const std::string set = "\x1a"
                            "setcn 042\r\x15";
    EXPECT_NE(op.read_until(has(set)).find(set), std::string::npos) << "the monitor did not start";

    EXPECT_EQ(run("dismc042", &out), 1);
    EXPECT_EQ(out.find("usage"), std::string::npos) << out;
    EXPECT_EQ(__atomic_load_n(&g_bCabinetCheck, __ATOMIC_RELAXED), 0);
    const uint8_t ok[] = {'o', 'k'};
    std::string got;
    auto end = Clock::now() + std::chrono::seconds(3);
    while (!has("ok")(got) && Clock::now() < end) {
        LINE_Write(LINE_SERIAL, ok, 2);
        got += op.drain();
    }
    EXPECT_TRUE(has("ok")(got)) << "the monitor kept the UART: " << got;
}

// The reports of the words that copy media elsewhere go to the maintenance
// log: however many there are, the start-up's trim keeps every crash report
// and the fault log counts (and the web lists) only crashes.
TEST_F(DebugWords, MediaCopyReportsNeverDisplaceACrashReport)
{
    {
        FILE* f = plat_fopen("/fault_log.txt", "w");
        ASSERT_NE(f, nullptr);
        std::fputs("=== Fault Time : crash\nPC is at 00001234\n", f);
        std::fclose(f);
    }
    plat_unlink("/maint_log.txt");
    std::string out;
    for (int i = 0; i < 21; i++)
        ASSERT_EQ(run("retdm010012a1b2c3d4", &out), 1);
    fault_log_trim(20);
    EXPECT_EQ(fault_log_access(-1, 0, nullptr, 0, 0), 1);
    char pc[9] = {};
    EXPECT_EQ(fault_log_access(-4, 0, pc, 0, sizeof pc), 8);
    EXPECT_STREQ(pc, "00001234");
    std::string log = file("/maint_log.txt");
    size_t reports = 0;
    for (size_t at = log.find("=== Fault Time : "); at != std::string::npos;
         at = log.find("=== Fault Time : ", at + 1))
        reports++;
    EXPECT_EQ(reports, 21u) << log;
    EXPECT_NE(log.find("maint debug word \"retdm010012a1b2c3d4\" from console\n"), std::string::npos) << log;
    plat_unlink("/fault_log.txt");
}

// A word rewrites a record while another thread keeps sending it: every
// copy sent holds one address whole, never part of the old and the new.
std::atomic<int> g_mixed{0}, g_copies{0};

VOCE_Status check_whole(uint32_t, uint8_t, DTL_Msg* m)
{
    const uint8_t* b = m->pFifo;
    g_copies++;
    for (int i = 11; i < 16; i++)
        if (b[i] != b[10])
            g_mixed++;
    return VOCE_OK;
}

TEST_F(DebugWords, ARecordRewrittenWhileAnotherThreadSendsItIsSentWhole)
{
    g_VoceDbgLevel[UT_MOD_APP] = 7; // no trace texts: the words run back to back
    const std::string a = "setmac111111111111", b = "setmac222222222222";
    ASSERT_EQ(Maint_DebugCommand(static_cast<uint8_t>(a.size()), a.c_str()), 1);
    g_pfnPassThruSend = check_whole;
    g_mixed = 0;
    g_copies = 0;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop.load())
            Set_PassThru_Redirect(1);
    });
    // The words run only once the sender is under way (at most 5 s).
    for (int i = 0; i < 5000 && g_copies.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (g_copies.load() == 0) {
        stop = true;
        sender.join();
        g_pfnPassThruSend = record;
        FAIL() << "the sender sent nothing in 5 s";
    }
    for (int i = 0; i < 20000; i++) {
        const std::string& w = i % 2 ? a : b;
        Maint_DebugCommand(static_cast<uint8_t>(w.size()), w.c_str());
    }
    stop = true;
    sender.join();
    g_pfnPassThruSend = record;
    UT_SetDebugLevel(7, 6);
    EXPECT_GT(g_copies.load(), 0);
    EXPECT_EQ(g_mixed.load(), 0) << "of " << g_copies.load() << " copies";
}

} // namespace
