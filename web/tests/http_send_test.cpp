// Page sending: typing, substitution with CR filler, the log page and the
// redirect page, driven over a socket pair.
#include "web/tests/web_fixture.h"

#include "web/http.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using HttpSend = WebTest;

TEST(HttpSubst, MarkersAreReplacedInPlace)
{
    g_pfnSubst = web_test_subst;
    struct Case {
        const char* in;
        int max;
        const char* out;
        int used;
    } cases[] = {
        {"a$$NAME$$b", 100, "avalueb", 10},
        {"x$$NOPE$$y", 100, "x$$NOPE$$y", 10},     // unknown: left as it is
        {"$$NEST$$", 100, "<value>", 8},           // a value's marker in turn
        {"$$EMPTY$$z", 100, "z", 10},
        {"ab$$NAM", 100, "ab", 2},                 // unclosed: next chunk
        {"abc$", 100, "abc", 3},                   // lone "$" kept back
        {"$$BIG$$", 20, "", 0},                    // does not fit: stop before
        {"ok$$BIG$$", 20, "ok", 2},
        {"$$SELF$$.", 100, "$$SELF$$.", 9},        // a value naming itself ends
        {"$$NAME$$$$NAME$$", 100, "valuevalue", 16},
    };
    for (const auto& c : cases) {
        char buf[256] = {};
        strcpy(buf, c.in);
        int used = -1;
        int n = _HttpSubstVariables(buf, (int)strlen(c.in), c.max, &used);
        EXPECT_EQ(std::string(buf, n), c.out) << c.in;
        EXPECT_EQ(used, c.used) << c.in;
    }
    g_pfnSubst = DefaultWebSubstCallback;
}

TEST(HttpText, TokensAndDecoding)
{
    const char* tok = nullptr;
    struct Case {
        const char* text;
        int n;
        const char* want;   // nullptr: no such token
    } cases[] = {
        {"GET /a.htm HTTP/1.0\r\n", 1, "GET"},
        {"GET /a.htm HTTP/1.0\r\n", 2, "/a.htm"},
        {"GET /a.htm?x=1 HTTP/1.0\r\n", 2, "/a.htm"},
        {"GET /a.htm", 2, nullptr},            // path not ended yet
        {"GETX", 1, nullptr},
    };
    for (const auto& c : cases) {
        int len = _HttpGetToken(c.text, c.n, &tok);
        if (!c.want)
            EXPECT_EQ(len, -1) << c.text;
        else
            EXPECT_EQ(std::string(tok, len), c.want) << c.text;
    }
    char s1[] = "a+b%41%4a%2";
    _HttpDecodeString(s1);
    EXPECT_STREQ(s1, "a bAJ");
    EXPECT_STREQ(_HttpStrStrNoCase("xxBoundary=1", "BOUNDARY"), "Boundary=1");
    EXPECT_EQ(_HttpStrStrNoCase("abc", "d"), nullptr);
}

TEST_F(HttpSend, FilesAreTypedSubstitutedAndPadded)
{
    std::string gif(3000, '\0');
    for (size_t i = 0; i < gif.size(); ++i)
        gif[i] = (char)(i * 7);
    root.write_file("/home/http/index.htm", "<p>$$NAME$$</p>");
    root.write_file("/home/http/pic.gif", gif);
    root.write_file("/home/http/empty.htm", "");
    root.write_file("/home/http/empty.gif", "");
    root.write_file("/home/http/a.b.css", "p{}");
    root.write_file("/home/http/page.HTML", "$$NEST$$");
    root.write_file("/home/http/code.js", "v='$$NAME$$';");
    struct Case {
        const char* name;
        const char* type;
        int length;
        std::string body;
    } cases[] = {
        {"index.htm", "text/html", 15 + 512, "<p>value</p>" + std::string(515, '\r')},
        {"pic.gif", "image/gif", 3000, gif},
        {"empty.htm", "text/html", 512, std::string(512, '\r')},
        {"empty.gif", "image/gif", 0, ""},
        {"a.b.css", "text/css", 3, "p{}"},
        {"page.HTML", "text/html", 8 + 512, "<value>" + std::string(513, '\r')},
        {"code.js", "application/x-javascript", 13 + 512, "v='value';" + std::string(515, '\r')},
    };
    for (const auto& c : cases) {
        std::string r = serve(_HttpStartSendFile, c.name), head, body;
        ASSERT_TRUE(split_response(r, &head, &body)) << c.name;
        EXPECT_EQ(head, http_header(c.length, c.type)) << c.name;
        EXPECT_EQ(body, c.body) << c.name;
    }
}

TEST_F(HttpSend, RefusedNamesGetNoAnswer)
{
    root.write_file("/home/outside.htm", "secret");
    root.write_file("/home/http/sub/x.htm", "x");
    struct Case {
        std::string name;
        const char* line;
    } cases[] = {
        {"noext", "Unknown file type :noext\r\n"},
        {"a.exe", "Unknown file type :a.exe\r\n"},
        {"missing.htm", "Error! Http file not found\r\n"},
        {"../outside.htm", "Error! Http file not found\r\n"},
        {"sub/../../outside.htm", "Error! Http file not found\r\n"},
        {std::string(120, 'n') + ".htm", "Error! Http file not found\r\n"},
    };
    for (const auto& c : cases) {
        const std::string& name = c.name;
        web_console();
        EXPECT_EQ(serve(_HttpStartSendFile, name.c_str()), "") << name;
        EXPECT_NE(web_console().find(c.line), std::string::npos) << name;
    }
    std::string r = serve(_HttpStartSendFile, "sub/x.htm"), head, body;
    ASSERT_TRUE(split_response(r, &head, &body));
    EXPECT_EQ(body[0], 'x');
}

TEST_F(HttpSend, MarkerAcrossTheChunkBorderIsReplacedWhole)
{
    std::string page = std::string(1530, 'a') + "$$NAME$$" + std::string(600, 'b');
    root.write_file("/home/http/long.htm", page);
    std::string r = serve(_HttpStartSendFile, "long.htm"), head, body;
    ASSERT_TRUE(split_response(r, &head, &body));
    int announced = (int)page.size() + 512;
    EXPECT_EQ(head, http_header(announced, "text/html"));
    std::string want = std::string(1530, 'a') + "value" + std::string(600, 'b');
    want += std::string(announced - want.size(), '\r');
    EXPECT_EQ(body, want);
}

TEST_F(HttpSend, LoginGuardsHtmlOnly)
{
    root.write_file("/home/http/index.htm", "index");
    root.write_file("/home/http/password.htm", "login");
    root.write_file("/home/http/log.htm", "%d");
    root.write_file("/home/http/pic.gif", "GIF");
    g_dwHttpAuthPeer = 0;     // nobody logged in
    struct Case {
        const char* name;
        const char* body;
    } cases[] = {
        {"index.htm", "login"}, {"log.htm", "login"}, {"logout.htm", "login"}, {"pic.gif", "GIF"},
    };
    for (const auto& c : cases) {
        std::string r = serve(_HttpStartSendFile, c.name), head, body;
        ASSERT_TRUE(split_response(r, &head, &body)) << c.name;
        EXPECT_EQ(body.substr(0, body.find('\r')), c.body) << c.name;
    }
    struct stat st;
    EXPECT_NE(stat(root.host("/home/http/logview.tmp").c_str(), &st), 0);
    // Without a password every page is the one that asks for it.
    g_bHttpAuthOn = 0;
    for (const char* name : {"index.htm", "logout.htm", "log.htm"}) {
        std::string r = serve(_HttpStartSendFile, name), head, body;
        ASSERT_TRUE(split_response(r, &head, &body));
        EXPECT_EQ(body.substr(0, 5), "login") << name;
    }
    // Logged in, "logout.htm" forgets the peer and sends the login page.
    g_bHttpAuthOn = 1;
    g_dwHttpAuthPeer = kLoopback;
    std::string r = serve(_HttpStartSendFile, "logout.htm"), head, body;
    ASSERT_TRUE(split_response(r, &head, &body));
    EXPECT_EQ(body.substr(0, 5), "login");
    EXPECT_EQ(g_dwHttpAuthPeer, 0u);
}

TEST_F(HttpSend, LogPageFromTemplate)
{
    // Only the count and the three texts are taken; other conversions
    // stay as they are.
    root.write_file("/home/http/log.htm", "<P>%d entries%s%s%s %n %x %s</P>");
    std::string r = serve(_HttpStartSendFile, "log.htm"), head, body;
    ASSERT_TRUE(split_response(r, &head, &body));
    std::string page = "<P>0 entries %n %x %s</P></FORM></FONT></BODY></HTML>";
    EXPECT_EQ(head, http_header((int)page.size() + 512, "text/html"));
    EXPECT_EQ(body.substr(0, page.size()), page);
    EXPECT_EQ(root.read_file("/home/http/logview.tmp"), page);

    root.write_file("/home/http/log.htm", std::string(2049, 'x'));
    EXPECT_EQ(serve(_HttpStartSendFile, "log.htm"), "");
    EXPECT_NE(web_console().find("Error! Http file not found\r\n"), std::string::npos);
}

TEST_F(HttpSend, RedirectPageSendsItsTargetUnchanged)
{
    // Markers in a target are never replaced.
    std::string r = serve(_HttpRedirect, "main.htm?v=$$NAME$$"), head, body;
    ASSERT_TRUE(split_response(r, &head, &body));
    std::string page = "<html><head>\r\n<meta http-equiv=\"refresh\" content=\"0; URL=main.htm?v=$$NAME$$\">"
                       "\r\n<title></title></head><body></body></html>\r\n";
    EXPECT_EQ(head, http_header((int)page.size(), "text/html"));
    EXPECT_EQ(body, page);
}

} // namespace

namespace {

using HttpServe = WebTest;

// A closing "$$" at a chunk end is not held back: the marker after it,
// read at the start of the next chunk, is still replaced.
TEST(HttpSubst, ClosingPairAtTheEndIsNotHeldBack)
{
    g_pfnSubst = web_test_subst;
    struct Case {
        const char* in;
        const char* out;
        int used;
    } cases[] = {
        {"x$$NOPE$$", "x$$NOPE$$", 9},      // unknown marker closing the chunk
        {"x$$NOPE$$$", "x$$NOPE$$", 9},     // a lone "$" after it is held
        {"$$NAME$$", "value", 8},
    };
    for (const auto& c : cases) {
        char buf[256] = {};
        strcpy(buf, c.in);
        int used = -1;
        int n = _HttpSubstVariables(buf, (int)strlen(c.in), 100, &used);
        EXPECT_EQ(std::string(buf, n), c.out) << c.in;
        EXPECT_EQ(used, c.used) << c.in;
    }
    g_pfnSubst = DefaultWebSubstCallback;
}

TEST_F(HttpServe, UnknownMarkerAtTheChunkBorderKeepsTheNextOne)
{
    // The first chunk (1536 file bytes) ends with an unknown marker's
    // closing "$$"; the marker right after it must still be replaced.
    std::string page = std::string(1528, 'a') + "$$NOPE$$" + "$$NAME$$" + "z";
    root.write_file("/home/http/edge.htm", page);
    std::string r = serve(_HttpStartSendFile, "edge.htm"), head, body;
    ASSERT_TRUE(split_response(r, &head, &body));
    std::string want = std::string(1528, 'a') + "$$NOPE$$" + "value" + "z";
    EXPECT_EQ(body.substr(0, want.size()), want);
    EXPECT_EQ(body.size(), page.size() + 512);
}

// A "$$" that never closes, and a lone "$" at the end, pass through as
// they are; the text after them is sent too.
TEST_F(HttpServe, UnclosedMarkersPassThroughLiterally)
{
    struct Case {
        const char* page;
        std::string want;
    } cases[] = {
        {"a $$ b", "a $$ b"},
        {"x$$NAME", "x$$NAME"},
        {"$$NAME$$ costs 5$", "value costs 5$"},
        {"$$NAME$$ $$", "value $$"},
    };
    for (const auto& c : cases) {
        root.write_file("/home/http/open.htm", c.page);
        std::string r = serve(_HttpStartSendFile, "open.htm"), head, body;
        ASSERT_TRUE(split_response(r, &head, &body)) << c.page;
        EXPECT_EQ(body.substr(0, body.find('\r')), c.want) << c.page;
        EXPECT_EQ(body.size(), strlen(c.page) + 512) << c.page;
    }
    // One longer than a chunk: the rest of the page still arrives.
    std::string page = "$$" + std::string(2000, 'n') + "$$NAME$$";
    root.write_file("/home/http/open.htm", page);
    std::string r = serve(_HttpStartSendFile, "open.htm"), head, body;
    ASSERT_TRUE(split_response(r, &head, &body));
    EXPECT_EQ(body.substr(0, body.find('\r')), "$$" + std::string(2000, 'n') + "value");
}

// Serving a page leaves its mode as it was; a folder with a page name,
// and a missing page, are "file not found" and change no mode either.
TEST_F(HttpServe, PagesAreServedWithoutChangingTheirMode)
{
    root.write_file("/home/http/index.htm", "index");
    ASSERT_EQ(chmod(root.host("/home/http/index.htm").c_str(), 0640), 0);
    ASSERT_EQ(mkdir(root.host("/home/http/dir.htm").c_str(), 0750), 0);
    std::string r = serve(_HttpStartSendFile, "index.htm"), head, body;
    ASSERT_TRUE(split_response(r, &head, &body));
    EXPECT_EQ(body.substr(0, 5), "index");
    struct stat st;
    ASSERT_EQ(stat(root.host("/home/http/index.htm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    for (const char* name : {"dir.htm", "missing.htm"}) {
        web_console();
        EXPECT_EQ(serve(_HttpStartSendFile, name), "") << name;
        EXPECT_NE(web_console().find("Error! Http file not found\r\n"), std::string::npos) << name;
    }
    ASSERT_EQ(stat(root.host("/home/http/dir.htm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_NE(stat(root.host("/home/http/missing.htm").c_str(), &st), 0);
}

} // namespace

namespace
{

// A page path that is a FIFO, a device node or a link out of the root is
// "file not found", and the sender goes on serving: before, a FIFO held
// the web thread in its open for good.
TEST_F(HttpSend, PagesThatAreNotRegularFilesAreNotFoundAndTheServerGoesOn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (device node)";
    root.write_file("/home/http/ok.htm", "fine");
    std::string outside = root.path() + "-outside.htm";
    std::ofstream(outside) << "host secret";
    const std::string page = root.host("/home/http/hang.htm");
    for (const char* kind : {"fifo", "chardev", "link-out"}) {
        unlink(page.c_str());
        int rc;
        if (!strcmp(kind, "fifo"))
            rc = mkfifo(page.c_str(), 0644);
        else if (!strcmp(kind, "chardev"))
            rc = mknod(page.c_str(), S_IFCHR | 0644, makedev(1, 3));
        else
            rc = symlink(outside.c_str(), page.c_str());
        ASSERT_EQ(rc, 0) << kind;
        auto fut = std::async(std::launch::async, [&] { return serve(_HttpStartSendFile, "hang.htm"); });
        if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << kind << ": the sender blocked";
            int w = open(page.c_str(), O_RDWR | O_NONBLOCK); // let it go
            fut.wait();
            close(w);
            continue;
        }
        std::string got = fut.get();
        EXPECT_EQ(got.find("host secret"), std::string::npos) << kind;
        EXPECT_EQ(got.find("HTTP/1.0 200"), std::string::npos) << kind;
        std::string head, body;
        ASSERT_TRUE(split_response(serve(_HttpStartSendFile, "ok.htm"), &head, &body)) << kind;
        EXPECT_EQ(body.substr(0, 4), "fine") << kind;
    }
    unlink(outside.c_str());
}

} // namespace
