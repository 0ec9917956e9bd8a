// The default web application callbacks: markers, posted settings, the
// web password and its login, boot environment addresses, the log view.
#include "web/tests/web_fixture.h"

#include "gateway/netcfg.h"
#include "platform/device.h"
#include "sys/bootenv.h"
#include "sys/config.h"
#include "web/webapp.h"

#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Runs the default web callbacks in process and checks what they leave behind. SetUp puts the real
// substitution callback in place, resets the login delays, writes a small boot environment and
// opens a logged-in slot. post() hands name and value pairs to DefaultWebPostCallback and keeps
// the answer in vars; the tests then look at the result code, the stored keys, the console and the
// files under the root. Configuration, login delays and the login globals live outside the
// fixture, so a test that changes them relies on the next SetUp to put them back.
class WebApp : public WebTest
{
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        // Has to come after WebTest::SetUp, which installs the fixture's own substitution table.
        g_pfnSubst = DefaultWebSubstCallback;
        // Failures counted by an earlier test would otherwise hold back the first login of this
        // one.
        WebLoginReset();
        root.write_file("/bootenv.txt", "ipaddr=10.20.0.2\nboard_version=B7\n");
        // The slot carries the session string that WebTest::SetUp stored as the logged-in one, so
        // posts count as logged in until a test changes the login globals.
        receiving_slot(&slot, sv);
    }
    void TearDown() override
    {
        // 0 stands for no open file. A test that closes the file itself sets iFile back to 0, so
        // that it is not closed twice.
        if (slot.iFile > 0)
            close(slot.iFile);
        // The same descriptor as slot.iSocket, so the slot's copy must not be closed as well.
        close(sv[0]);
        close(sv[1]);
        WebTest::TearDown();
    }
    // Expects the callback to return 1 for each name asked, unknown ones included; an unknown name
    // shows as an empty value, not as an error.
    std::string subst(const char* name)
    {
        HttpSubstParam p;
        std::string n = name;
        p.pchName = n.data();
        // Filled beforehand so that an empty result proves the callback wrote to the buffer.
        strcpy(p.szValue, "junk");
        EXPECT_EQ(DefaultWebSubstCallback(&p), 1);
        return p.szValue;
    }
    // Posts pairs to the default callback; its result.
    int post(std::vector<std::pair<std::string, std::string>> pairs)
    {
        // The pairs in vars are bare pointers into these strings. The copy is a member, so they
        // stay valid after the call, while a test still reads vars.
        store = pairs;
        // Starts from a clean record, so a redirect or count from the last post cannot pass for
        // this one's.
        vars = HttpPostVars{};
        for (auto& p : store) {
            vars.axPairs[vars.iCount].pchName = p.first.data();
            vars.axPairs[vars.iCount].pchValue = p.second.data();
            ++vars.iCount;
        }
        return DefaultWebPostCallback(&slot, &vars);
    }
    static std::string key(const char* name)
    {
        char v[100];
        return ConfigGetParam(name, v, sizeof v) == CONFIG_OK ? v : "<none>";
    }

    int sv[2] = {-1, -1};
    HttpSocket slot{};
    HttpPostVars vars{};
    std::vector<std::pair<std::string, std::string>> store;
};

TEST_F(WebApp, MarkersShowSettingsAndBoardFactsButNoSecret)
{
    ConfigSetParam("TAVPIPADDRESS", "10.10.10.2");
    ConfigSetParam("IPMODE", "LOCAL");
    ConfigSetParam("IF0DHCP", "FIXED");
    ConfigSetParam("IPSECSHAREDKEY", "hush1");
    ConfigSetParam("TCPPASSWORD1", "hush2");
    ConfigSetParam("LINKAUTHKEYS", "hush3");
    WebPasswordSet("pw");
    // The secrets set above are expected back empty, and of the web password only "Y" is shown.
    // CFGPARAMNAME with a number gives the name of a setting, 3 being IF0DHCP, and a number past
    // the table gives nothing.
    struct Case {
        const char* name;
        std::string want;
    } cases[] = {
        {"TAVPIPADDRESS", "10.10.10.2"},
        {"CFGPARAMNAME3", "IF0DHCP"},
        {"CFGPARAMNAME99", ""},
        {"NOSUCHKEY", ""},
        {".PASSWORD", "Y"},
        {"$PWVAL", ""},
        {"$PWHASH", ""},
        {"IPSECSHAREDKEY", ""},
        {"TCPPASSWORD1", ""},
        {"LINKAUTHKEYS", ""},
        {"MAINTPASSWORD", ""},
        {"IF0CONNSTATUS", "Up"},
        {"SWREVISION", "4.0Ja - 27 OCT 2009"},
        {"MAC", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(subst(c.name), c.want) << c.name;
    // Emptying $PWVAL alone turns the marker off, though $PWHASH is not touched here.
    ConfigSetParam("$PWVAL", "");
    EXPECT_EQ(subst(".PASSWORD"), "");
}

TEST_F(WebApp, FirstPasswordIsHashedAndLogsInOnlyWithTheRightWord)
{
    // The state of a board with no password yet, where the first one is taken without a current
    // password.
    g_bHttpAuthOn = 0;
    EXPECT_FALSE(WebPasswordIsSet());
    EXPECT_EQ(post({{"NEWPASSWORD", "s3cret"}, {"REDIRECT", "other.htm"}}), HTTPPOST_AUTH_ON);
    EXPECT_STREQ(vars.szRedirect, "index.htm"); // the pairs after it are not read
    EXPECT_EQ(key("$PWVAL"), WEB_PW_HASHED);
    std::string h = key("$PWHASH");
    EXPECT_EQ(h.find("s3cret"), std::string::npos);
    // Two colons part the three fields of the stored text: a count, the salt and the hash.
    EXPECT_EQ(std::count(h.begin(), h.end(), ':'), 2);
    // A second setting gets a new salt.
    post({{"NEWPASSWORD", "s3cret"}, {".PASSWORD", "s3cret"}});
    EXPECT_NE(key("$PWHASH"), h);

    EXPECT_EQ(post({{".PASSWORD", "s3cret"}}), HTTPPOST_LOGIN_OK);
    // A word that is only the beginning of the right one is refused.
    EXPECT_EQ(post({{".PASSWORD", "s3cre"}}), 0);
    // The failure just above started a delay; without the reset the right word in the next post
    // would be refused too.
    WebLoginReset();
    EXPECT_EQ(post({{".PASSWORD", "s3cret"}, {"NEWPASSWORD", ""}}), HTTPPOST_AUTH_OFF);
    // Clearing removes both keys, so no hash stays behind without its marker.
    EXPECT_EQ(key("$PWVAL"), "<none>");
    EXPECT_EQ(key("$PWHASH"), "<none>");
    // With no password stored, a login post does not succeed, not even with the word that was
    // valid before.
    EXPECT_EQ(post({{".PASSWORD", "s3cret"}}), 0);
}

// A CRC value left by an older board is still accepted (any word of that
// CRC, as before) and is replaced by the hash at the first login.
TEST_F(WebApp, OlderCrcPasswordIsAcceptedOnceAndReplaced)
{
    // The CRC runs over the five letters without the terminating zero and is stored as decimal
    // text.
    uint16_t crc = ConfigCrc16(0, reinterpret_cast<const uint8_t*>("admin"), 5);
    ConfigSetParam("$PWVAL", std::to_string(crc).c_str());
    ConfigCommit();
    EXPECT_EQ(post({{".PASSWORD", "wrong"}}), 0);
    // Lifts the delay that the wrong word has just caused.
    WebLoginReset();
    EXPECT_EQ(post({{".PASSWORD", "admin"}}), HTTPPOST_LOGIN_OK);
    EXPECT_EQ(key("$PWVAL"), WEB_PW_HASHED);
    EXPECT_NE(key("$PWHASH"), "<none>");
    // This second login is checked against the new hash, as $PWVAL no longer holds a CRC.
    EXPECT_EQ(post({{".PASSWORD", "admin"}}), HTTPPOST_LOGIN_OK);
    // Text that is no number compares as 0.
    ConfigSetParam("$PWVAL", "abc");
    // With the marker overwritten the check goes by the CRC compare again, although $PWHASH is
    // still stored.
    EXPECT_EQ(WebPasswordCheck(""), 1);
}

TEST_F(WebApp, FailedLoginsAreSlowedPerAddress)
{
    WebPasswordSet("right");
    // The time is passed in, so the delays can be tested without waiting.
    uint32_t a = 0x0a140001, b = 0x0a0a0a02, now = 1000;
    EXPECT_TRUE(WebLoginAllowed(a, now));
    // Times are whole seconds: a delay of d lets the next try in only
    // after d full seconds, whatever part of its second the failure had.
    WebLoginFailed(a, now);
    // The first failure at 1000 gives a delay of 1 s: 1000 and 1001 are refused, 1002 is let in.
    EXPECT_FALSE(WebLoginAllowed(a, now));
    EXPECT_FALSE(WebLoginAllowed(a, now + 1));
    EXPECT_TRUE(WebLoginAllowed(a, now + 2));
    WebLoginFailed(a, now + 2);
    // The third failure in a row, at 1002, brings the delay to 4 s: 1006 is still refused and 1007
    // is let in.
    WebLoginFailed(a, now + 2);
    EXPECT_FALSE(WebLoginAllowed(a, now + 6)); // 4 s after the third
    EXPECT_TRUE(WebLoginAllowed(a, now + 7));
    EXPECT_TRUE(WebLoginAllowed(b, now)); // the other address is not held
    // Twenty more failures reach the cap of 60 s: counted from 1000, a try at 1060 is refused and
    // one at 1061 is let in.
    for (int i = 0; i < 20; ++i)
        WebLoginFailed(a, now);
    EXPECT_FALSE(WebLoginAllowed(a, now + 60));
    EXPECT_TRUE(WebLoginAllowed(a, now + 61)); // the delay stops growing
    WebLoginSucceeded(a);
    // A success forgets the failures at once: the address is let in at the very second of its last
    // failure.
    EXPECT_TRUE(WebLoginAllowed(a, now));

    // Through the callback: after a failure the right word is held back
    // for a moment from that address.
    WebLoginReset();
    EXPECT_EQ(post({{".PASSWORD", "bad"}}), 0);
    EXPECT_EQ(post({{".PASSWORD", "right"}}), 0);
    // Both posts return 0, so only the console line shows that the second was stopped by the delay
    // and not by the compare.
    EXPECT_NE(web_console().find("password try too soon after a failure"), std::string::npos);
}

TEST_F(WebApp, RedirectTakesAPlainPageNameOnly)
{
    // Each value but the first has a character or form that a plain page name lacks, and falls
    // back to index.htm instead of being trimmed to something usable.
    struct Case {
        const char* value;
        const char* want;
    } cases[] = {
        {"net.htm", "net.htm"},   {"../etc/passwd", "index.htm"},
        {"a/b.htm", "index.htm"}, {"$$$PWVAL$$", "index.htm"},
        {"..", "index.htm"},      {"x.htm?a=1", "index.htm"},
        {"", "index.htm"},
    };
    for (const auto& c : cases) {
        post({{".REDIRECT", c.value}});
        EXPECT_STREQ(vars.szRedirect, c.want) << c.value;
    }
    // Made of plain letters, so that only its length can be the reason for the refusal.
    std::string longName(200, 'a');
    post({{"REDIRECT", longName}});
    EXPECT_STREQ(vars.szRedirect, "index.htm");
}

TEST_F(WebApp, SettingsAreStoredAndBootAddressesMustBeDotted)
{
    // The address settings are also written to the boot environment, which has to be open for the
    // file checks further down.
    ASSERT_EQ(bootenv_open() >= 0, true);
    struct Case {
        const char* name;
        const char* value;
        const char* stored;
    } cases[] = {
        {"TAVPIPADDRESS", "10.10.10.9", "10.10.10.9"},
        {"IF0IPADDRESS", "10.20.0.7", "10.20.0.7"},
        {"IF0IPGATEWAY", "10.20.0.1; reboot", "<none>"},
        {"IF0IPNETMASK", "255.255.255.0", "255.255.255.0"},
        {"IF0IPADDRESS", "10.20.0.256", "10.20.0.7"}, // refused: the old value stays
        {"IF0IPGATEWAY", "1.2.3", "<none>"},
        {".HIDDEN", "x", "x"}, // logged in: stored
    };
    for (const auto& c : cases) {
        post({{c.name, c.value}});
        EXPECT_EQ(key(c.name), c.stored) << c.name << "=" << c.value;
    }
    std::string env = root.read_file("/bootenv.txt");
    EXPECT_NE(env.find("ipaddr=10.20.0.7"), std::string::npos) << env;
    EXPECT_NE(env.find("netmask=255.255.255.0"), std::string::npos) << env;
    // A refused gateway must reach neither the key nor the file, and the file had none to begin
    // with.
    EXPECT_EQ(env.find("gatewayip"), std::string::npos) << env;
    EXPECT_NE(web_console().find("IF0IPGATEWAY refused: not a dotted IPv4 address"), std::string::npos);
    // Stored in flash, not only in memory.
    ConfigParamInit();
    // The test makes no ConfigCommit of its own, so a value that outlives the reload shows that
    // the post itself commits.
    EXPECT_EQ(key("TAVPIPADDRESS"), "10.10.10.9");

    // Not logged in, a dotted name is not stored.
    g_dwHttpAuthPeer = 0;
    // With the stored peer at 0 the slot's loopback address no longer matches, so this post counts
    // as not logged in.
    post({{".OTHER", "y"}});
    EXPECT_EQ(key(".OTHER"), "<none>");
}

TEST_F(WebApp, PostedValuesAreNotPrintedInClear)
{
    // Drained first, so that the text read below comes from this post alone.
    web_console();
    post({{"TAVPIPADDRESS", "10.10.10.9"}, {"IPSECSHAREDKEY", "hushhush"}});
    std::string con = web_console();
    // An ordinary value shows as asterisks, here ten for the ten characters of 10.10.10.9.
    EXPECT_NE(con.find("DefaultWebPostCallback [TAVPIPADDRESS]=>**********"), std::string::npos);
    // A secret setting prints nothing after the arrow, so not even its length shows.
    EXPECT_NE(con.find("DefaultWebPostCallback [IPSECSHAREDKEY]=>\r\n"), std::string::npos);
    EXPECT_EQ(con.find("hushhush"), std::string::npos);
    EXPECT_EQ(con.find("10.10.10.9"), std::string::npos);
}

// Whoever is logged in changes or clears the password only with the
// current one in the same post; an empty first password is no password.
TEST_F(WebApp, PasswordChangesNeedTheCurrentPassword)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The order within a post decides which message comes. With the wrong word first, it counts as
    // a failed login, and the change after it runs into the delay. With NEWPASSWORD first, the
    // compare itself fails. The right word is found on either side of NEWPASSWORD.
    struct Case {
        const char* what;
        Pairs pairs;
        int result;
        const char* live; // the password afterwards; nullptr: none
        const char* line;
    } cases[] = {
        {"empty, alone", {{"NEWPASSWORD", ""}}, 0, "old",
         "Web password not changed: the current password is missing\r\n"},
        {"new, alone", {{"NEWPASSWORD", "new"}}, 0, "old",
         "Web password not changed: the current password is missing\r\n"},
        {"wrong current", {{"NEWPASSWORD", "new"}, {".PASSWORD", "bad"}}, 0, "old",
         "password did not match\r\n"},
        {"wrong current first", {{".PASSWORD", "bad"}, {"NEWPASSWORD", "new"}}, 0, "old",
         "password try too soon after a failure\r\n"},
        {"right current after", {{"NEWPASSWORD", "new"}, {".PASSWORD", "old"}}, HTTPPOST_AUTH_ON, "new", ""},
        {"right current, cleared", {{".PASSWORD", "old"}, {"NEWPASSWORD", ""}}, HTTPPOST_AUTH_OFF, nullptr,
         ""},
    };
    for (const auto& c : cases) {
        ConfigClearAll();
        // A failure in one case would otherwise hold back the right word in the next.
        WebLoginReset();
        ASSERT_EQ(WebPasswordSet("old"), 0);
        web_console();
        EXPECT_EQ(post(c.pairs), c.result) << c.what;
        if (c.live) {
            // Checks the stored password directly, past the login delay that a refused case has
            // left.
            EXPECT_EQ(WebPasswordCheck(c.live), 1) << c.what;
        } else {
            EXPECT_FALSE(WebPasswordIsSet()) << c.what;
        }
        EXPECT_NE(web_console().find(c.line), std::string::npos) << c.what;
    }
    // No password yet: an empty one sets nothing.
    ConfigClearAll();
    // Set to 1 so that the check below can show that the refused post leaves the flag alone.
    g_bHttpAuthOn = 1;
    EXPECT_EQ(post({{"NEWPASSWORD", ""}}), 0);
    EXPECT_FALSE(WebPasswordIsSet());
    EXPECT_EQ(g_bHttpAuthOn, 1);
    EXPECT_NE(web_console().find("Web password not changed: empty\r\n"), std::string::npos);
}

// A password change that cannot store both keys leaves the old password
// live, in memory and after the next commit.
TEST_F(WebApp, FailedPasswordChangeIsRolledBack)
{
    // 6 + 16 + 1 + 64 = 87 characters, the size of a real hash entry.
    const std::string hashSized(87, 'h'); // "20000:" + 16 + ":" + 64 characters
    struct Case {
        const char* what;
        const char* before; // $PWVAL before; nullptr: none
    } cases[] = {
        {"no password before", nullptr},
        {"an older CRC password", "4711"},
    };
    for (const auto& c : cases) {
        ConfigClearAll();
        if (c.before)
            ConfigSetParam("$PWVAL", c.before);
        // Fill the store so that the hash still fits and the marker not.
        int fillers = 0;
        // Entries of 99 characters go in until the store refuses one; the last that fitted is then
        // emptied to open a gap of known size.
        while (ConfigSetParam(("F" + std::to_string(fillers)).c_str(), std::string(99, 'f').c_str()) ==
               CONFIG_OK)
            ++fillers;
        ConfigSetParam(("F" + std::to_string(fillers - 1)).c_str(), "");
        bool found = false;
        // Shrinks FILL by one character at a time, which frees a little more room at each step,
        // until the hash fits and the marker after it does not.
        for (int len = 99; len >= 1 && !found; --len) {
            ConfigSetParam("FILL", std::string(len, 'g').c_str());
            // The trial names are as long as $PWHASH and $PWVAL, so they need the same room as the
            // real keys.
            bool hashFits = ConfigSetParam("ZPWHASH", hashSized.c_str()) == CONFIG_OK;
            bool markFits = ConfigSetParam("ZPWVAL", WEB_PW_HASHED) == CONFIG_OK;
            // Both trial entries go before the next step, or they would take the room being
            // measured.
            ConfigSetParam("ZPWHASH", "");
            ConfigSetParam("ZPWVAL", "");
            found = hashFits && !markFits;
        }
        // Without such a length the failure below would not come from the marker, and the test
        // would prove nothing.
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(WebPasswordSet("new"), -1) << c.what;
        // The hash did fit, so it must have been taken out again when the marker failed.
        EXPECT_EQ(key("$PWHASH"), "<none>") << c.what;
        EXPECT_EQ(key("$PWVAL"), c.before ? c.before : "<none>") << c.what;
        ConfigCommit();
        // Reloading after the commit shows that no half-made change reached the stored copy.
        ConfigParamInit();
        EXPECT_EQ(key("$PWHASH"), "<none>") << c.what;
        EXPECT_NE(WebPasswordCheck("new"), 1) << c.what;
    }
}

// A dotted address is what the boot environment's reader takes back.
TEST(WebAddress, DottedIpv4IsWhatInetPtonTakes)
{
    // The whole text has to be four decimal parts from 0 to 255. A leading zero, a hex prefix, a
    // blank at either end, or a missing or fifth part is refused.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"10.20.0.7", true},   {"255.255.255.255", true}, {"0.0.0.0", true},
        {"010.20.0.7", false}, {"10.20.0.07", false},     {"10.20.0.256", false},
        {"1.2.3", false},      {"1.2.3.4.5", false},      {"0x1.2.3.4", false},
        {"1.2.3.4 ", false},   {" 1.2.3.4", false},       {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebIsDottedIpv4(c.text), c.ok) << "[" << c.text << "]";
}

// IF0DHCP on the boot environment: DHCP clears the address, mask, gateway
// and server address, also when the form (as net.htm does) carries the
// address fields too; a fixed address writes the boot server the console
// writes for the same choice.
TEST_F(WebApp, AddressModeReachesTheBootEnvironment)
{
    // The post callback reaches the boot environment through this global, so it is opened here and
    // set back to -1 at the end.
    g_iBootEnvFd = dev_open("/dev/bootenv", O_RDWR);
    ASSERT_GE(g_iBootEnvFd, 0);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    using Env = std::map<std::string, std::string>;
    const Env cleared = {{"ipaddr", "0.0.0.0"}, {"netmask", "0.0.0.0"}, {"gatewayip", "0.0.0.0"},
                         {"serverip", "0.0.0.0"}};
    struct Case {
        const char* what;
        Pairs pairs;
        Env want;
        const char* stored; // IF0IPADDRESS afterwards
    } cases[] = {
        {"DHCP alone", {{"IF0DHCP", "DHCP"}}, cleared, "10.20.0.2"},
        {"DHCP with the page's address fields",
         {{"REDIRECT", "net.htm"},
          {"IF0DHCP", "DHCP"},
          {"IF0IPADDRESS", "10.20.0.7"},
          {"IF0IPNETMASK", "255.255.0.0"},
          {"IF0IPGATEWAY", "10.20.0.254"}},
         cleared,
         "10.20.0.2"},
        {"fixed alone",
         {{"IF0DHCP", "FIXED"}},
         {{"ipaddr", "10.20.0.2"}, {"netmask", "255.255.255.0"}, {"gatewayip", "10.20.0.1"},
          {"serverip", "192.168.123.29"}},
         "10.20.0.2"},
        {"fixed with the address fields",
         {{"IF0DHCP", "FIXED"}, {"IF0IPADDRESS", "10.20.0.7"}},
         {{"ipaddr", "10.20.0.7"}, {"netmask", "255.255.255.0"}, {"gatewayip", "10.20.0.1"},
          {"serverip", "192.168.123.29"}},
         "10.20.0.7"},
    };
    for (const auto& c : cases) {
        root.write_file("/bootenv.txt", "ipaddr=10.20.0.2\nnetmask=255.255.255.0\ngatewayip=10.20.0.1\n"
                                        "serverip=10.20.0.99\n");
        ConfigSetParam("IF0IPADDRESS", "10.20.0.2");
        post(c.pairs);
        Env got;
        std::istringstream in(root.read_file("/bootenv.txt"));
        for (std::string line; std::getline(in, line);) {
            size_t eq = line.find('=');
            // Keeps only the names the case expects, so other variables do not matter, while a
            // missing one still makes the maps differ.
            if (eq != std::string::npos && c.want.count(line.substr(0, eq)))
                got[line.substr(0, eq)] = line.substr(eq + 1);
        }
        EXPECT_EQ(got, c.want) << c.what;
        // The mode is the first pair, or the second where the page's REDIRECT comes before it.
        EXPECT_EQ(key("IF0DHCP"), c.pairs[c.pairs[0].first == "REDIRECT" ? 1 : 0].second) << c.what;
        EXPECT_EQ(key("IF0IPADDRESS"), c.stored) << c.what;
    }
    dev_close(g_iBootEnvFd);
    g_iBootEnvFd = -1;
}

TEST(WebLogTemplate, OwnExpanderFillsCountAndTexts)
{
    const char* texts[3] = {"A", "checked", ""};
    // Only the first count and the three texts after it are filled in. A fourth %s, %n and %x stay
    // as written, so a template cannot make the expander read arguments that are not there.
    struct Case {
        const char* tmpl;
        const char* want;
    } cases[] = {
        {"%d entries", "7 entries"},
        {"[%3d][%-3s|%s|%s]", "[  7][A  |checked|]"},
        {"%s %d", "%s 7"}, // a text before the count stays
        {"%d %s %s %s %s %n %x", "7 A checked  %s %n %x"},
        {"100%% %05d", "100% 00007"},
        {"%999999999d", ""}, // width capped, no overrun
        {"end %", "end %"},
    };
    for (const auto& c : cases) {
        std::string out = WebFormatLogTemplate(c.tmpl, 7, texts);
        // The case without an expected text is the wide one: the width is cut to 100, which makes
        // 99 blanks and the 7.
        if (c.want[0])
            EXPECT_EQ(out, c.want) << c.tmpl;
        else
            EXPECT_EQ(out, std::string(99, ' ') + "7") << c.tmpl;
    }
}

TEST_F(WebApp, LogViewFromTheTemplateAndTheFaultLog)
{
    // The count goes to %d, and the three %s show which of the options FILEDUMP_OPT, LAST_OPT and
    // STACK_OPT were ticked, in that order.
    root.write_file("/home/http/log.htm", "<P>%d reports F[%s] L[%s] S[%s]</P>");
    root.write_file("/fault_log.txt",
                    "=== Fault Time : one\nPC is at 00001234\n"
                    "=== Fault Time : two\nPC is at 00005678\n\rSP-dump Start:\n\rdeadbeef\n"
                    "SP-dump End:\n");
    EXPECT_EQ(post({{"LOGVIEW", "1"}, {"LAST_OPT", "on"}, {"STACK_OPT", "on"}}), HTTPPOST_SEND_PAGE);
    ASSERT_GT(slot.iFile, 0);
    std::string page = root.read_file("/home/http/logview.tmp");
    // Found at 0 means that the page starts with this text. Two reports are counted, but LAST_OPT
    // shows only the newer one, index(2).
    EXPECT_EQ(page.find("<P>2 reports F[] L[checked] S[checked]</P>index(2)<BR>" + std::string(60, '*') +
                        "<BR>=== Fault Time : two\n<BR>PC is at 00005678\n<BR>SP-dump Start:\n<BR>"),
              0u)
        << page;
    // The stack dump is shown because STACK_OPT was posted.
    EXPECT_NE(page.find("deadbeef\n<BR>"), std::string::npos) << page;
    EXPECT_EQ(page.find("index(1)"), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 28), "</FORM></FONT></BODY></HTML>");

    close(slot.iFile);
    // Cleared by hand, as the next post opens a new file in the slot.
    slot.iFile = 0;
    EXPECT_EQ(post({{"LOGVIEW", "1"}, {"FILEDUMP_OPT", "on"}}), HTTPPOST_SEND_PAGE);
    page = root.read_file("/home/http/logview.tmp");
    EXPECT_NE(page.find("F[checked] L[] S[]"), std::string::npos);
    // With FILEDUMP_OPT and no LAST_OPT the older report is on the page as well.
    EXPECT_NE(page.find("=== Fault Time : one\n<BR>"), std::string::npos) << page;

    // Without a template the browser goes to "log.htm".
    close(slot.iFile);
    slot.iFile = 0;
    root.write_file("/home/http/log.htm", std::string(3000, 'x'));
    // A template of 3000 characters is not used: no page is sent, and the result is 0 with a
    // redirect.
    EXPECT_EQ(post({{"LOGVIEW", "1"}}), 0);
    EXPECT_STREQ(vars.szRedirect, "log.htm");
}

} // namespace
