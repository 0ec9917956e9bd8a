// The server on TCP port 80 in the board's namespace, with Python peers in
// the lan namespace.
#include "web/tests/web_fixture.h"

#include "platform/testing/netns.h"
#include "web/http.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Peer: python3 peer.py HOST MODE [REQUEST]; MODE "send" sends REQUEST and
// prints what comes back until the server closes (as hex, "-" for
// nothing; REQUEST is given as hex); "idle" connects and waits; "halfclose" shuts its sending side;
// "drip" sends REQUEST, then one byte every 0.2 s for SECONDS, and prints
// "closed" when the server closed first, else "held".
const char* kPeer = R"PY(
import socket, sys, time, binascii
host, mode = sys.argv[1], sys.argv[2]
s = socket.create_connection((host, 80), timeout=15)
if mode == "idle":
    time.sleep(float(sys.argv[3])); s.close(); sys.exit(0)
if mode == "drip":
    s.sendall(binascii.unhexlify(sys.argv[3]))
    end = time.time() + float(sys.argv[4])
    try:
        while time.time() < end:
            s.send(b"x")
            time.sleep(0.2)
        print("held")
    except OSError:
        print("closed")
    sys.exit(0)
if mode == "halfclose":
    s.shutdown(socket.SHUT_WR)
else:
    s.sendall(binascii.unhexlify(sys.argv[3]))
data = b""
while True:
    try:
        b = s.recv(65536)
    except ConnectionResetError:
        break
    if not b:
        break
    data += b
print(binascii.hexlify(data).decode() or "-")
)PY";

std::string hex(const std::string& s)
{
    std::string out;
    char b[3];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string send(const std::string& request)
{
    return "send " + hex(request);
}

std::string unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += (char)std::stoi(h.substr(i, 2), nullptr, 16);
    return out;
}

class HttpServer : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (network namespaces)";
        ASSERT_TRUE(topo.ok());
        // Logged in from the lan namespace's address.
        g_dwHttpAuthPeer = ntohl(inet_addr(NetnsTopology::kLanEth0));
        g_tHttpAuthExpiry = (uint32_t)time(nullptr) + HTTP_AUTH_WINDOW_S;
        script = root.path() + "/peer.py";
        std::ofstream(script) << kPeer;
        root.write_file("/home/http/index.htm", "<b>$$NAME$$</b>");
        root.write_file("/home/http/password.htm", "login");
        root.write_file("/home/http/pic.gif", "GIF89a");
    }
    void TearDown() override
    {
        if (started)
            HttpWebserverStop();
        WebTest::TearDown();
    }
    void start()
    {
        int rc = 0;
        NetnsTopology::run_in(topo.board(), [&] { rc = HttpWebserverStart(); });
        ASSERT_EQ(rc, 1);
        started = true;
    }
    std::string peer(const std::string& args, const char* host = NetnsTopology::kBoardEth0)
    {
        std::string out = NetnsTopology::sh_out(
            topo.lan(), "python3 " + script + " " + host + " " + args + " 2>&1");
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out == "-" ? "" : unhex(out);
    }
    // A GET with the logged-in session's cookie.
    static std::string get_request(const char* path)
    {
        return std::string("GET ") + path + " HTTP/1.0\r\nCookie: " + HTTP_SESSION_COOKIE + "=" + kSession +
               "\r\n\r\n";
    }
    std::string get(const char* path, const char* host = NetnsTopology::kBoardEth0)
    {
        std::string r = peer(send(get_request(path)), host);
        std::string head, body;
        if (!split_response(r, &head, &body))
            return "<none:" + r + ">";
        return body.substr(0, body.find('\r'));
    }

    NetnsTopology topo;
    std::string script;
    bool started = false;
};

TEST_F(HttpServer, ServesPagesOnPort80)
{
    start();
    std::string r = peer(send(get_request("/"))), head, body;
    ASSERT_TRUE(split_response(r, &head, &body)) << r << web_console();
    EXPECT_EQ(head, http_header(15 + 512, "text/html"));
    EXPECT_EQ(body, "<b>value</b>" + std::string(515, '\r'));
    EXPECT_EQ(get("/pic.gif?x=1"), "GIF89a");
    std::string con = web_console();
    EXPECT_NE(con.find("Http GET for file index.htm on socket"), std::string::npos);
    EXPECT_NE(con.find("Http GET for file pic.gif on socket"), std::string::npos);

    int again = -1;
    NetnsTopology::run_in(topo.board(), [&] { again = HttpWebserverStart(); });
    EXPECT_EQ(again, 1);
    EXPECT_NE(web_console().find("Error: Webserver thread already running\r\n"), std::string::npos);
}

TEST_F(HttpServer, BadRequestsAreClosedWithoutAnswer)
{
    start();
    struct Case {
        std::string args;
        const char* line;
    } cases[] = {
        {send("GETX"), "Error! Http unable to decode request\r\n"},
        {send("GET /index.htm"), "Error! Http get without a filename\r\n"},
        {send("PUT /x HTTP/1.0\r\n\r\n"), "Error! Http unknown request PUT /x"},
        {"halfclose", "Error! Http max buffer size reached\r\n"},
    };
    for (const auto& c : cases) {
        web_console();
        EXPECT_EQ(peer(c.args), "") << c.args;
        EXPECT_NE(web_console().find(c.line), std::string::npos) << c.args;
    }
    EXPECT_EQ(get("/"), "<b>value</b>");    // the server still serves
}

TEST_F(HttpServer, LoginWindowBelongsToOneAddress)
{
    ConfigSetParam("$PWVAL", "4711");
    g_dwHttpAuthPeer = 0;
    start();
    EXPECT_EQ(g_bHttpAuthOn, 1);
    EXPECT_EQ(get("/"), "login");            // nobody logged in
    EXPECT_EQ(get("/pic.gif"), "GIF89a");
    g_dwHttpAuthPeer = ntohl(inet_addr(NetnsTopology::kLanEth0));
    g_tHttpAuthExpiry = (uint32_t)time(nullptr) + 2;
    EXPECT_EQ(get("/"), "<b>value</b>");
    EXPECT_GE(g_tHttpAuthExpiry, (uint32_t)time(nullptr) + 299);  // the pass moved the window
    // The lan namespace's other address is not the logged-in peer.
    EXPECT_EQ(get("/", NetnsTopology::kBoardWan0), "login");
    EXPECT_EQ(get("/logout.htm"), "login");
    EXPECT_EQ(g_dwHttpAuthPeer, 0u);
    EXPECT_EQ(get("/"), "login");
    // A window that has ended is closed at the next ready round.
    g_dwHttpAuthPeer = ntohl(inet_addr(NetnsTopology::kLanEth0));
    g_tHttpAuthExpiry = (uint32_t)time(nullptr) - 1;
    web_console();
    EXPECT_EQ(get("/"), "login");
    EXPECT_EQ(g_dwHttpAuthPeer, 0u);
    EXPECT_NE(web_console().find("Authentication period timeout. Peer no longer authenticated.\r\n"),
              std::string::npos);
}

TEST_F(HttpServer, FourthClientWaitsForAFreeSlot)
{
    start();
    // Three silent clients take every slot; the fourth is accepted when
    // they time out 5 s after their accept.
    std::string cmd = "for i in 1 2 3; do python3 " + script + " " +
                      NetnsTopology::kBoardEth0 + " idle 9 & done; sleep 0.5; python3 " + script +
                      " " + NetnsTopology::kBoardEth0 + " " + send("GET /pic.gif HTTP/1.0\r\n\r\n");
    auto t0 = std::chrono::steady_clock::now();
    std::string out = NetnsTopology::sh_out(topo.lan(), cmd);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    std::string head, body;
    ASSERT_TRUE(split_response(unhex(out), &head, &body)) << out;
    EXPECT_EQ(body, "GIF89a");
    EXPECT_GE(waited, 4.0);
    std::string con = web_console();
    size_t n = 0;
    for (size_t p = 0; (p = con.find("Http socket timeout expired\r\n", p)) != std::string::npos; ++p)
        ++n;
    EXPECT_EQ(n, 3u);
}

// Three clients that drip a multipart body byte by byte hold every slot;
// each loses it 5 s after its start, as its bytes are far below the
// minimum rate, so a fourth request is answered in a bounded time.
TEST_F(HttpServer, DrippingClientsLoseTheirSlots)
{
    start();
    std::string head = "POST /up.htm HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                       "Content-Length: 100000\r\n\r\n--B\r\nContent-Disposition: form-data; "
                       "name=\"f\"; filename=\"x.bin\"\r\n\r\n";
    std::string cmd;
    for (int i = 1; i <= 3; ++i)
        cmd += "python3 " + script + " " + NetnsTopology::kBoardEth0 + " drip " + hex(head) + " 25 > " +
               root.path() + "/drip" + std::to_string(i) + ".out 2>&1 & ";
    cmd += "sleep 1; python3 " + script + " " + NetnsTopology::kBoardEth0 + " " +
           send("GET /pic.gif HTTP/1.0\r\n\r\n") + " 2>&1";
    auto t0 = std::chrono::steady_clock::now();
    std::string out = NetnsTopology::sh_out(topo.lan(), cmd);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    ASSERT_EQ(out.find_first_not_of("0123456789abcdef"), std::string::npos) << "no answer: " << out;
    std::string rhead, body;
    ASSERT_TRUE(split_response(unhex(out), &rhead, &body)) << out;
    EXPECT_EQ(body, "GIF89a");
    EXPECT_LT(waited, 12.0);
    // Each dripping client was closed by the server, long before its end.
    for (int i = 1; i <= 3; ++i) {
        std::string file = "/drip" + std::to_string(i) + ".out", got;
        for (int turn = 0; turn < 300 && got.empty(); ++turn) {
            got = root.read_file(file.c_str());
            if (got.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(got, "closed\n") << i;
    }
    std::string con = web_console();
    size_t n = 0;
    for (size_t p = 0; (p = con.find("Http socket timeout expired\r\n", p)) != std::string::npos; ++p)
        ++n;
    EXPECT_EQ(n, 3u);
}

} // namespace
