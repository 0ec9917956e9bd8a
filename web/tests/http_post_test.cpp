// The POST path: URL-encoded forms to the POST callback, multipart forms
// with a file field streamed to the upload callback, and the redirect that
// ends each POST; driven over a loopback TCP pair.
#include "web/tests/web_fixture.h"

#include "platform/devmodel.h"
#include "web/download.h"
#include "web/http.h"
#include "web/webapp.h"

#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Drives the POST receive path of one HttpSocket over a socket pair and checks what the callbacks
// got, which page was answered, what was printed and the state the slot ends in. SetUp hangs two
// recording callbacks into g_pfnFileUpload and g_pfnPost; as plain functions they keep their
// results, and the answers a test wants from them, in the globals below. A test opens the slot,
// writes a request with feed(), which lets pump() receive it, then reads the reply through
// response() or answer(). Tests that loop over cases clear the recorded data they check and close
// the peer's end after each round.
struct Piece {
    int flags;
    std::string data;
    std::string name;
    int isPrompt;
    int promptSet;
};

// One entry for each call, in call order. Abort calls count too, so the size is the number of
// calls made.
std::vector<Piece> g_pieces;
int g_uploadAnswer = 1; // answer to every piece
int g_firstAnswer = 1;  // answer to a first piece that is not last
size_t g_failPiece = 0; // 1-based piece answered with 0; 0 none
std::vector<std::pair<std::string, std::string>> g_posted;
int g_postCalls = 0;
int g_postAnswer = 0;

// Answers in a fixed order of precedence: the piece chosen by g_failPiece gets 0, then an opening
// piece gets g_firstAnswer, and the rest get g_uploadAnswer. Data is copied by length, so zero
// bytes within a file are kept.
int record_upload(int isPrompt, int set, const char* name, uint8_t flags, const uint8_t* data, int len)
{
    g_pieces.push_back({flags, std::string(reinterpret_cast<const char*>(data), len), name, isPrompt, set});
    // The piece is already stored here, so g_failPiece = 2 fails the second call. The default 0
    // never matches, as the size is at least 1.
    if (g_pieces.size() == g_failPiece)
        return 0;
    // A file that fits one buffer carries both flags and so gets g_uploadAnswer, not
    // g_firstAnswer.
    if ((flags & HTTP_UPLOAD_FIRST) && !(flags & HTTP_UPLOAD_LAST))
        return g_firstAnswer;
    return g_uploadAnswer;
}

// Copies the pairs out and names "done.htm" as the next page. A test that finds "done.htm" in the
// answer therefore knows that this callback ran and that its redirect was used.
int record_post(HttpSocket*, HttpPostVars* v)
{
    ++g_postCalls;
    for (int i = 0; i < v->iCount; ++i)
        g_posted.emplace_back(v->axPairs[i].pchName, v->axPairs[i].pchValue);
    strcpy(v->szRedirect, "done.htm");
    return g_postAnswer;
}

class HttpPost : public WebTest
{
protected:
    // The globals outlive a single test, so the recorded data and the chosen answers are put back
    // to their defaults before the recorders go in.
    void SetUp() override
    {
        WebTest::SetUp();
        g_pieces.clear();
        g_posted.clear();
        g_postCalls = 0;
        g_uploadAnswer = 1;
        g_firstAnswer = 1;
        g_failPiece = 0;
        g_postAnswer = 0;
        g_pfnFileUpload = record_upload;
        g_pfnPost = record_post;
    }
    // The slot is closed while the recorders are still installed: closing an unfinished upload
    // makes an abort call, which must land in record_upload and not in the default handler.
    void TearDown() override
    {
        if (slot.hssState != HTTPSOCKETSTATE_NOTINUSE)
            _HttpCloseSocket(&slot);
        // A value of -1 means the test has closed this end already. A test that closes it without
        // setting -1 would have the same number closed twice, perhaps after another descriptor has
        // taken it.
        if (sv[1] >= 0)
            close(sv[1]);
        g_pfnFileUpload = DefaultWebUploadCallback;
        g_pfnPost = DefaultWebPostCallback;
        WebTest::TearDown();
    }

    // Fills sv with a new pair, so a test that opens the slot again closes the old sv[1] first or
    // loses it.
    void open_slot() { receiving_slot(&slot, sv); }

    // Sends each piece and lets the slot receive until it has read it.
    void feed(const std::vector<std::string>& pieces)
    {
        for (const auto& p : pieces) {
            // Nobody reads while this write runs, so one piece has to fit the socket's buffer; the
            // largest bodies are fed in slices of 4096 or 8192 bytes. A failed assertion leaves
            // feed() only, not the test that called it.
            ASSERT_EQ(write(sv[1], p.data(), p.size()), (ssize_t)p.size());
            pump();
        }
    }
    // Ends when the slot leaves the receiving state, when no data comes for 20 ms, or after 200
    // turns. Returning does not mean the request was complete, so tests check hssState themselves.
    void pump()
    {
        for (int turn = 0; turn < 200 && slot.hssState == HTTPSOCKETSTATE_RECEIVING; ++turn) {
            pollfd p{sv[0], POLLIN, 20};
            // The time limit lets a half-sent request stay open without hanging the test. A peer
            // that has closed also makes the socket readable, so _HttpReceive gets to see the end
            // of the stream.
            if (poll(&p, 1, 20) <= 0)
                return;
            _HttpReceive(&slot);
        }
    }
    // Sends what the slot has prepared; the whole answer.
    std::string response()
    {
        std::string got;
        for (int turn = 0; turn < 1000 && slot.hssState == HTTPSOCKETSTATE_SENDING; ++turn) {
            // An answer comes either from a prepared buffer or from a file, and each has its own
            // send function. The peer's end is drained after each chunk so that a long answer
            // cannot fill the socket.
            if (slot.bRawDataSend)
                _HttpSendRawDataChunk(&slot);
            else
                _HttpSendFileChunk(&slot);
            drain(sv[1], got);
        }
        // Picks up what is left, and also runs when the slot never reached the sending state.
        drain(sv[1], got);
        return got;
    }
    // The answer's body.
    std::string answer()
    {
        std::string head, body;
        return split_response(response(), &head, &body) ? body : "<none>";
    }
    // The whole page, byte for byte: comparing with it also proves that nothing follows the
    // closing tag's line end.
    static std::string redirect_to(const char* target)
    {
        return std::string("<html><head>\r\n<meta http-equiv=\"refresh\" content=\"0; URL=") + target +
               "\">\r\n<title></title></head><body></body></html>\r\n";
    }
    static std::string urlencoded(const std::string& body)
    {
        return "POST /x.htm HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // The length is a parameter of its own, so that a test can announce more or less than it
    // sends.
    static std::string multipart_head(const std::string& boundary, size_t length)
    {
        return "POST /up.htm HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + boundary +
               "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    }
    // The boundary is given without its leading "--". The final CRLF belongs to the next delimiter
    // and is not part of the value.
    static std::string field(const std::string& b, const std::string& name, const std::string& v)
    {
        return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + v + "\r\n";
    }
    // Stops after the blank line that ends the part's header. The caller appends the file's bytes,
    // a CRLF and the next or closing delimiter.
    static std::string file_head(const std::string& b, const std::string& name, const std::string& file)
    {
        return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file +
               "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    }

    // sv[0] is the slot's end and sv[1] the peer's, which the tests write to and read from.
    int sv[2] = {-1, -1};
    HttpSocket slot{};
};

// Values are decoded but names are not: "a%41=a+b%41" arrives as name "a%41" with value "a bA".
// Parsing stops at "junk", so the B=2 behind it is lost. With no login the undotted names are
// dropped, and if no pair is left the callback is not called and the redirect goes to "/".
TEST_F(HttpPost, UrlEncodedFormsReachTheCallback)
{
    struct Case {
        const char* what;
        std::string body;
        bool loggedIn;
        std::vector<std::pair<std::string, std::string>> want;
        const char* target;
    } cases[] = {
        {"decoded value, name as posted",
         "a%41=a+b%41&X=1",
         true,
         {{"a%41", "a bA"}, {"X", "1"}},
         "done.htm"},
        {"stops at a piece without =", "A=1&junk&B=2", true, {{"A", "1"}}, "done.htm"},
        {"not logged in: only dotted names",
         "NEWPASSWORD=abc&.PASSWORD=xy",
         false,
         {{".PASSWORD", "xy"}},
         "done.htm"},
        {"nothing accepted: no callback", "A=1&B=2", false, {}, "/"},
    };
    // Needed by the third case: while no password is set, NEWPASSWORD is accepted from a peer that
    // is not logged in.
    ConfigSetParam("$PWVAL", "4711"); // a password is set
    for (const auto& c : cases) {
        g_posted.clear();
        g_postCalls = 0;
        g_dwHttpAuthPeer = c.loggedIn ? kLoopback : 0;
        open_slot();
        // Called to discard what was printed so far, so that the later search sees this case's
        // lines only.
        web_console();
        std::string req = urlencoded(c.body);
        // The first 40 bytes are the 22 of the request line and 18 of the Content-Type line, so
        // the receiver has to keep a half-read header until the rest comes.
        feed({req.substr(0, 40), req.substr(40)}); // headers and body apart
        EXPECT_EQ(answer(), redirect_to(c.target)) << c.what;
        EXPECT_EQ(g_posted, c.want) << c.what;
        EXPECT_EQ(g_postCalls, c.want.empty() ? 0 : 1) << c.what;
        if (!c.loggedIn) {
            EXPECT_NE(web_console().find("skipped - not authenticated"), std::string::npos);
        }
        close(sv[1]);
        sv[1] = -1;
    }
}

// Two ways of hiding a value in the "skipped" line: one field prints eight stars, the other an
// empty pair of brackets. Neither posted value may appear anywhere in the output.
TEST_F(HttpPost, SkippedValuesAreMaskedAndSecretsNotShown)
{
    g_dwHttpAuthPeer = 0;
    open_slot();
    web_console();
    feed({urlencoded("TAVPIPADDRESS=10.1.1.1&IPSECSHAREDKEY=hush")});
    answer();
    std::string con = web_console();
    EXPECT_NE(con.find("Http POST var [TAVPIPADDRESS]=[********] skipped"), std::string::npos);
    EXPECT_NE(con.find("Http POST var [IPSECSHAREDKEY]=[] skipped"), std::string::npos);
    EXPECT_EQ(con.find("hush"), std::string::npos);
    EXPECT_EQ(con.find("10.1.1.1"), std::string::npos);
}

// Sixty pairs K0 to K59 are posted and the first fifty are kept, so the last one seen is K49. The
// surplus is dropped without failing the request.
TEST_F(HttpPost, FiftyPiecesAtMostAndNoLengthNoParse)
{
    std::string body;
    for (int i = 0; i < 60; ++i)
        body += (i ? "&" : "") + std::string("K") + std::to_string(i) + "=v";
    open_slot();
    feed({urlencoded(body)});
    answer();
    ASSERT_EQ(g_posted.size(), 50u);
    EXPECT_EQ(g_posted.back().first, "K49");

    // Without a length the request stays open, unparsed.
    _HttpCloseSocket(&slot);
    close(sv[1]);
    // Only the call count is reset, since the second half checks that no call is made at all.
    g_postCalls = 0;
    open_slot();
    feed({"POST /x.htm HTTP/1.0\r\n\r\nA=1"});
    EXPECT_EQ(slot.hssState, HTTPSOCKETSTATE_RECEIVING);
    EXPECT_EQ(g_postCalls, 0);
}

// A 3000-byte file with a 40-character boundary, sent without pause:
// pieces of 1024 (first), 1024, then the last 952 bytes.
TEST_F(HttpPost, FileReachesTheUploadCallbackInPieces)
{
    std::string b(40, 'b');
    std::string file(3000, 0);
    // As 13 is odd, each run of 256 bytes holds every byte value once, including zero, CR, LF and
    // "-". A receiver that treated file data as text would damage it.
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = (char)(i * 13 + 1);
    // The field in front of the file has a CRLF within its value, which must not be taken for the
    // start of a delimiter.
    std::string body = field(b, ".NOTE", "first line\r\nsecond") + file_head(b, "up", "C:\\x\\gw.rom") +
                       file + "\r\n--" + b + "--\r\n";
    std::string req = multipart_head(b, body.size()) + body;
    open_slot();
    feed({req});
    EXPECT_EQ(answer(), redirect_to("upsuccess.htm"));
    ASSERT_EQ(g_pieces.size(), 3u);
    EXPECT_EQ(g_pieces[0].flags, HTTP_UPLOAD_FIRST);
    EXPECT_EQ(g_pieces[1].flags, 0);
    EXPECT_EQ(g_pieces[2].flags, HTTP_UPLOAD_LAST);
    EXPECT_EQ(g_pieces[0].data.size(), 1024u);
    EXPECT_EQ(g_pieces[1].data.size(), 1024u);
    // 3000 less two pieces of 1024 leaves 952, which shows that the CRLF before the closing
    // delimiter is not counted as file data.
    EXPECT_EQ(g_pieces[2].data.size(), 952u);
    EXPECT_EQ(g_pieces[0].data + g_pieces[1].data + g_pieces[2].data, file);
    // The name is handed on as the client sent it, with its folders and backslashes.
    EXPECT_EQ(g_pieces[0].name, "C:\\x\\gw.rom");
    EXPECT_EQ(g_postCalls, 0); // the result page decides
}

// Header and body go out in one write, and the slot must be sending by the time feed() returns. A
// small file makes a single call with both flags, and its answer picks the success or failure
// page; a form without a file goes to the POST callback, whose redirect is used.
TEST_F(HttpPost, SmallFormWithItsHeadersIsAnsweredAtOnce)
{
    std::string b = "xyz";
    struct Case {
        const char* what;
        std::string body;
        int answer;
        std::string want;
        std::vector<int> flags;
    } cases[] = {
        {"file fits one buffer",
         file_head(b, "f", "a.bin") + "DATA\r\n--xyz--\r\n",
         1,
         redirect_to("upsuccess.htm"),
         {HTTP_UPLOAD_FIRST | HTTP_UPLOAD_LAST}},
        {"refused upload",
         file_head(b, "f", "a.bin") + "DATA\r\n--xyz--\r\n",
         0,
         redirect_to("upfail.htm"),
         {HTTP_UPLOAD_FIRST | HTTP_UPLOAD_LAST}},
        {"fields only",
         field(b, "A", "1") + field(b, "B", "two") + "--xyz--\r\n",
         1,
         redirect_to("done.htm"),
         {}},
    };
    for (const auto& c : cases) {
        g_pieces.clear();
        g_posted.clear();
        g_uploadAnswer = c.answer;
        open_slot();
        feed({multipart_head(b, c.body.size()) + c.body});
        EXPECT_EQ(slot.hssState, HTTPSOCKETSTATE_SENDING) << c.what;
        EXPECT_EQ(answer(), c.want) << c.what;
        std::vector<int> flags;
        for (const auto& p : g_pieces)
            flags.push_back(p.flags);
        EXPECT_EQ(flags, c.flags) << c.what;
        if (c.flags.empty()) {
            EXPECT_EQ(g_posted, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "two"}}));
        }
        close(sv[1]);
        sv[1] = -1;
    }
}

// The file's bytes are read and dropped, and the dotted field behind them is still parsed. As no
// upload took place, the answer is the POST callback's page and not one of the upload pages.
TEST_F(HttpPost, NotLoggedInFileFieldsReachNoCallback)
{
    g_dwHttpAuthPeer = 0;
    std::string b = "QQ";
    std::string body = file_head(b, "VSFPT_UPLOAD", "p.bin") + std::string(4000, 'z') + "\r\n" +
                       field(b, ".PASSWORD", "pw") + "--QQ--\r\n";
    open_slot();
    std::string req = multipart_head(b, body.size()) + body;
    // Both cuts, at 1000 and at 3500, fall inside the 4000 file bytes, so the receiver must
    // remember over several reads that it is skipping this part.
    feed({req.substr(0, 1000), req.substr(1000, 2500), req.substr(3500)});
    EXPECT_EQ(answer(), redirect_to("done.htm"));
    EXPECT_TRUE(g_pieces.empty());
    EXPECT_EQ(g_posted, (std::vector<std::pair<std::string, std::string>>{{".PASSWORD", "pw"}}));
}

// The pieces of an upload whose first piece was refused go nowhere.
TEST_F(HttpPost, RefusedUploadPassesNoFurtherPiece)
{
    // Only the opening piece is refused. The remaining body is still read to its end, since the
    // failure page is sent after the form is complete.
    g_firstAnswer = 0;
    std::string b = "RR";
    std::string body = file_head(b, "f", "x.rom") + std::string(5000, 'q') + "\r\n--RR--\r\n";
    open_slot();
    feed({multipart_head(b, body.size()) + body});
    EXPECT_EQ(answer(), redirect_to("upfail.htm"));
    ASSERT_EQ(g_pieces.size(), 1u);
    EXPECT_EQ(g_pieces[0].flags, HTTP_UPLOAD_FIRST);
}

// An accepted upload that breaks off is ended with an abort; one never
// started (or refused) gets no call.
TEST_F(HttpPost, BrokenOffUploadIsAborted)
{
    std::string b = "AB";
    std::string part = file_head(b, "f", "x.rom") + std::string(2500, 'q');
    for (int how = 0; how < 2; ++how) {
        g_pieces.clear();
        open_slot();
        // Announces 100 bytes more than it sends and leaves out the closing delimiter, so the slot
        // stays in the receiving state with the upload unfinished.
        feed({multipart_head(b, part.size() + 100) + part});
        // This one accepted piece is what makes an abort due; without it the callback would have
        // nothing to end.
        ASSERT_EQ(g_pieces.size(), 1u);
        if (how == 0) {
            close(sv[1]); // the peer goes away
            sv[1] = -1;
            // The close is noticed by the next receive, so the slot needs another turn here. The
            // other branch closes the slot directly.
            pump();
        } else {
            _HttpCloseSocket(&slot); // as the time-out does
        }
        EXPECT_EQ(slot.hssState, HTTPSOCKETSTATE_NOTINUSE);
        ASSERT_EQ(g_pieces.size(), 2u) << how;
        // The abort also carries the last flag and has no data, so the handler can treat it as the
        // final call of the upload.
        EXPECT_EQ(g_pieces[1].flags, HTTP_UPLOAD_LAST | HTTP_UPLOAD_ABORT);
        EXPECT_EQ(g_pieces[1].data, "");
        if (sv[1] >= 0) {
            close(sv[1]);
            sv[1] = -1;
        }
    }
}

// A piece answered with 0 ends that upload: no further piece of it, and no
// abort, reaches the callback (whose download may by then be another's).
TEST_F(HttpPost, FailedPieceEndsItsUpload)
{
    std::string b = "FP";
    std::string file(5000, 'w');
    struct Case {
        const char* what;
        bool peerLeaves;
    } cases[] = {{"form completed", false}, {"peer goes away", true}};
    for (const auto& c : cases) {
        g_pieces.clear();
        // The first piece is accepted, so a download could be under way when the second is
        // answered with 0. Clearing g_pieces above restarts the count for each case.
        g_failPiece = 2;
        open_slot();
        std::string body = file_head(b, "f", "x.rom") + file + "\r\n--FP--\r\n";
        std::string req = multipart_head(b, body.size()) + body;
        if (c.peerLeaves) {
            // Held back 1500 bytes before the end: far enough for the second piece to have been
            // passed on, but with the form still open when the peer leaves.
            feed({req.substr(0, req.size() - 1500)});
            close(sv[1]);
            sv[1] = -1;
            pump();
            EXPECT_EQ(slot.hssState, HTTPSOCKETSTATE_NOTINUSE) << c.what;
        } else {
            feed({req});
            EXPECT_EQ(answer(), redirect_to("upfail.htm")) << c.what;
            close(sv[1]);
            sv[1] = -1;
        }
        ASSERT_EQ(g_pieces.size(), 2u) << c.what;
        EXPECT_EQ(g_pieces[0].flags, HTTP_UPLOAD_FIRST) << c.what;
        // The failing piece is a middle one, without the last flag. The upload ends on the
        // callback's answer alone.
        EXPECT_EQ(g_pieces[1].flags, 0) << c.what;
    }
}

// Through the board's own upload handler: an upload whose download failed
// half-way (a write error) goes on arriving while a second upload has
// taken the download; none of its pieces, nor its abort when its peer
// leaves, may reach the second one's download.
TEST_F(HttpPost, AFailedUploadLeavesTheNextOnesDownloadAlone)
{
    root.write_file("/home/http/.keep", "");
    g_pfnFileUpload = WebFileUploadCallback;
    // Works through its destructor because a failed ASSERT returns from the test at once; the
    // download would otherwise stay marked as running for the tests after it.
    struct EndDownload {
        ~EndDownload()
        {
            if (g_oDownloading.load()) {
                g_bDownloadNotImage = 1;
                _DownloadTerminate();
            }
        }
    } endDownload;
    std::string b = "TWO";
    std::string bodyA = file_head(b, "f", "a.bin") + std::string(100 * 1024, 'A') + "\r\n--TWO--\r\n";
    std::string reqA = multipart_head(b, bodyA.size()) + bodyA;
    open_slot();
    feed({reqA.substr(0, 4096)});
    ASSERT_EQ(g_oDownloading.load(), 1);
    // The download file now fails every write.
    int ro = open("/dev/null", O_RDONLY);
    ASSERT_GE(ro, 0);
    // Puts a read-only descriptor under the number the handler already holds. Its next write then
    // fails, while the handler's own state is untouched.
    ASSERT_GE(dup2(ro, g_iDownloadFd), 0);
    close(ro);
    // Stops at byte 81920 of a request whose file alone is 102400 bytes, so the first upload is
    // still arriving after its download has ended.
    for (size_t at = 4096; at < 80 * 1024; at += 4096)
        feed({reqA.substr(at, 4096)});
    ASSERT_EQ(g_oDownloading.load(), 0) << "the failed write ended the first download";

    // The second upload takes the download.
    int svB[2] = {-1, -1};
    HttpSocket slotB;
    receiving_slot(&slotB, svB);
    std::string bodyB = file_head(b, "f", "b.bin") + std::string(6000, 'B') + "\r\n--TWO--\r\n";
    std::string reqB = multipart_head(b, bodyB.size()) + bodyB;
    // The fixture's pump() works on slot and sv only, so the second connection needs a loop of its
    // own.
    auto pumpB = [&] {
        for (int turn = 0; turn < 200 && slotB.hssState == HTTPSOCKETSTATE_RECEIVING; ++turn) {
            pollfd p{svB[0], POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                return;
            _HttpReceive(&slotB);
        }
    };
    // The 1200 bytes kept back include the closing delimiter, so the second download stays open
    // while the first upload carries on.
    size_t firstB = reqB.size() - 1200;
    ASSERT_EQ(write(svB[1], reqB.data(), firstB), (ssize_t)firstB);
    pumpB();
    ASSERT_EQ(g_oDownloading.load(), 1);
    // Taken while the second upload is idle: from here until it is sent more, any increase would
    // come from the first upload.
    uint32_t receivedB = g_dwDownloadReceived;
    ASSERT_GT(receivedB, 0u);

    // The first goes on, then its peer leaves.
    feed({reqA.substr(80 * 1024, 8192)});
    close(sv[1]);
    sv[1] = -1;
    pump();
    EXPECT_EQ(slot.hssState, HTTPSOCKETSTATE_NOTINUSE);
    EXPECT_EQ(g_oDownloading.load(), 1) << "the second download was ended by the first upload";
    EXPECT_EQ(g_dwDownloadReceived, receivedB) << "bytes of the first upload reached the second";

    // The second ends as it would alone (a file that is no image: stored,
    // removed, a failure), with all its own bytes.
    ASSERT_EQ(write(svB[1], reqB.data() + firstB, reqB.size() - firstB), (ssize_t)(reqB.size() - firstB));
    pumpB();
    EXPECT_EQ(slotB.hssState, HTTPSOCKETSTATE_SENDING);
    // Both counts are exactly the 6000 bytes of the second file; a stray byte from the first would
    // change them.
    EXPECT_NE(web_console().find("Download File [6000] Write[6000] \r\n"), std::string::npos);
    EXPECT_EQ(g_oDownloading.load(), 0);
    // TearDown knows only the fixture's own slot, so this one is closed by hand.
    _HttpCloseSocket(&slotB);
    close(svB[1]);
}

// A form's VSFPT_UPLOAD field makes its file a prompt pack of that set.
TEST_F(HttpPost, PromptFieldMarksTheUpload)
{
    std::string b = "PP";
    struct Case {
        const char* what;
        std::string fields;
        int isPrompt;
        int set;
    } cases[] = {
        {"prompt set 3", field(b, "VSFPT_UPLOAD", "3"), 1, 3},
        {"prompt set 12", field(b, "X", "1") + field(b, "VSFPT_UPLOAD", "12"), 1, 12},
        {"no prompt field", field(b, "VSFPT_UPLOADX", "3"), 0, 0},
    };
    for (const auto& c : cases) {
        g_pieces.clear();
        open_slot();
        std::string body = c.fields + file_head(b, "f", "p.bin") + std::string(3000, 'p') + "\r\n--PP--\r\n";
        feed({multipart_head(b, body.size()) + body});
        EXPECT_EQ(answer(), redirect_to("upsuccess.htm")) << c.what;
        // At least two pieces, so the mark is checked on later pieces as well as on the first.
        ASSERT_GE(g_pieces.size(), 2u) << c.what;
        for (const auto& p : g_pieces) {
            EXPECT_EQ(p.isPrompt, c.isPrompt) << c.what;
            EXPECT_EQ(p.promptSet, c.set) << c.what;
        }
        close(sv[1]);
        sv[1] = -1;
    }
}

// A login hands out a random session cookie; the logged-in address passes
// only with it, so another host that takes over the address does not.
TEST_F(HttpPost, LoginIsBoundToItsSessionCookie)
{
    g_pfnPost = DefaultWebPostCallback;
    root.write_file("/home/http/index.htm", "IN");
    root.write_file("/home/http/password.htm", "LOGIN");
    ASSERT_EQ(WebPasswordSet("pw"), 0);
    g_dwHttpAuthPeer = 0;
    g_szHttpAuthSession[0] = 0;
    auto login = [this] {
        WebLoginReset();
        open_slot();
        // The slot is used again for each request; a cookie kept from an earlier one must not let
        // this one pass.
        slot.szSession[0] = 0;
        feed({urlencoded(".PASSWORD=pw")});
        std::string head, body;
        EXPECT_TRUE(split_response(response(), &head, &body));
        close(sv[1]);
        sv[1] = -1;
        std::string pre = std::string("Set-Cookie: ") + HTTP_SESSION_COOKIE + "=";
        size_t at = head.find(pre);
        EXPECT_NE(at, std::string::npos) << head;
        // An ASSERT cannot be used in a lambda that returns a value, so a missing cookie gives an
        // empty string, which the caller's check for 32 characters then catches.
        if (at == std::string::npos)
            return std::string();
        std::string value = head.substr(at + pre.size(), 32);
        // 37 is the length of the attributes with their line end: 8 for "; Path=/", 10 for ";
        // HttpOnly", 17 for "; SameSite=Strict" and 2 for CRLF. The match is exact, so a changed
        // attribute fails it.
        EXPECT_EQ(head.substr(at, pre.size() + 32 + 37),
                  pre + value + "; Path=/; HttpOnly; SameSite=Strict\r\n");
        EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos) << value;
        return value;
    };
    // cookieLine brings its own line end, and the CRLF added here closes the header. A cookieLine
    // that starts with CRLF closes it early and so puts its cookie into the body.
    auto page = [this](const std::string& cookieLine) {
        open_slot();
        slot.szSession[0] = 0;
        feed({"GET /index.htm HTTP/1.0\r\n" + cookieLine + "\r\n"});
        std::string body = answer();
        close(sv[1]);
        sv[1] = -1;
        // Pages are padded with CR, so the text up to the first one is the page itself.
        return body.substr(0, body.find('\r'));
    };
    std::string v = login();
    ASSERT_EQ(v.size(), 32u);
    EXPECT_EQ(g_dwHttpAuthPeer, kLoopback);
    std::string other = v;
    // Changes one digit to another valid one that is sure to differ, so only a comparison of the
    // value can reject it.
    other[0] = other[0] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        std::string cookie;
        const char* body;
    } cases[] = {
        {"no cookie", "", "LOGIN"},
        {"the login's cookie", "Cookie: KEMASESSION=" + v + "\r\n", "IN"},
        {"among others", "Cookie: a=1; KEMASESSION=" + v + "; b=2\r\n", "IN"},
        {"after a long header, in a later receive",
         "User-Agent: " + std::string(600, 'u') + "\r\nCookie: KEMASESSION=" + v + "\r\n", "IN"},
        {"in the body, not the header", "\r\nCookie: KEMASESSION=" + v + "\r\n", "LOGIN"},
        {"another value", "Cookie: KEMASESSION=" + other + "\r\n", "LOGIN"},
        {"cut short", "Cookie: KEMASESSION=" + v.substr(0, 31) + "\r\n", "LOGIN"},
        {"another name", "Cookie: XKEMASESSION=" + v + "\r\n", "LOGIN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page(c.cookie), c.body) << c.what;
    // Each login draws a new value; the old one no longer passes.
    std::string w = login();
    EXPECT_NE(w, v);
    EXPECT_EQ(page("Cookie: KEMASESSION=" + v + "\r\n"), "LOGIN");
    EXPECT_EQ(page("Cookie: KEMASESSION=" + w + "\r\n"), "IN");
    // A log-out forgets it.
    EXPECT_EQ(page("Cookie: KEMASESSION=" + w + "\r\n").size(), 2u);
    open_slot();
    feed({"GET /logout.htm HTTP/1.0\r\n\r\n"});
    answer();
    EXPECT_EQ(page("Cookie: KEMASESSION=" + w + "\r\n"), "LOGIN");
}

// An upload is refused beyond the largest image the board can hold (its
// flash, here 64 KiB), with a clear error; the download it had taken is
// ended.
TEST_F(HttpPost, UploadsBeyondTheFlashAreRefused)
{
    devmodel_set("flash_size", "65536");
    devmodel_set("flash_sector", "4096");
    EXPECT_EQ(WebUploadLimit(), 65536u);
    std::string b = "LIM";
    struct Case {
        const char* what;
        size_t file;
        long announced; // Content-Length; 0: the true one
        const char* page;
        long bytes;      // bytes handed on; -1: any up to the flash
        bool aborted;
        const char* line;
    } cases[] = {
        {"as large as the flash", 65536, 0, "upsuccess.htm", 65536, false, nullptr},
        {"one byte more", 65537, 0, "upfail.htm", -1, true,
         "Error! Http upload on socket %d larger than 65536 bytes refused\r\n"},
        {"announced too long", 1000, 65536 + 65537, "upfail.htm", 0, false,
         "Error! Http multipart POST on socket %d of 131073 bytes: the largest upload is 65536 bytes\r\n"},
    };
    for (const auto& c : cases) {
        g_pieces.clear();
        open_slot();
        web_console();
        std::string body = file_head(b, "f", "x.rom") + std::string(c.file, 'L') + "\r\n--LIM--\r\n";
        std::string req = multipart_head(b, c.announced ? c.announced : body.size()) + body;
        std::vector<std::string> parts;
        for (size_t at = 0; at < req.size(); at += 8192)
            parts.push_back(req.substr(at, 8192));
        feed(parts);
        EXPECT_EQ(answer(), redirect_to(c.page)) << c.what;
        size_t aborts = 0, bytes = 0;
        for (const auto& p : g_pieces) {
            bytes += p.data.size();
            // An abort carries no data, so counting it here leaves the byte total correct.
            aborts += (p.flags & HTTP_UPLOAD_ABORT) ? 1 : 0;
        }
        if (c.bytes >= 0) {
            EXPECT_EQ(bytes, (size_t)c.bytes) << c.what;
        }
        EXPECT_LE(bytes, 65536u) << c.what;
        EXPECT_EQ(aborts, c.aborted ? 1u : 0u) << c.what;
        if (c.aborted) {
            EXPECT_EQ(g_pieces.back().flags, HTTP_UPLOAD_LAST | HTTP_UPLOAD_ABORT) << c.what;
        }
        if (c.line) {
            std::string line = c.line;
            // The socket number is known only once the slot is open, so it is put into the
            // expected line here.
            line.replace(line.find("%d"), 2, std::to_string(sv[0]));
            EXPECT_NE(web_console().find(line), std::string::npos) << c.what << ": " << line;
        }
        close(sv[1]);
        sv[1] = -1;
    }
    // A body longer than any form the board takes, whatever its length
    // said, loses its connection.
    g_pieces.clear();
    open_slot();
    std::string req = multipart_head(b, 1000) + file_head(b, "f", "x.rom");
    feed({req});
    std::string chunk(8192, 'L');
    // Offers up to 163840 bytes against an announced 1000. The slot must be closed within that; a
    // failed write means that it already is.
    for (int i = 0; i < 20 && slot.hssState == HTTPSOCKETSTATE_RECEIVING; ++i) {
        if (write(sv[1], chunk.data(), chunk.size()) < 0)
            break;
        pump();
    }
    EXPECT_EQ(slot.hssState, HTTPSOCKETSTATE_NOTINUSE);
    devmodel_set("flash_size", "");
    devmodel_set("flash_sector", "");
}

// What each POST callback result does, and the texts it prints.
TEST_F(HttpPost, CallbackResultsLogInAndOut)
{
    struct Case {
        const char* what;
        int result;
        uint8_t authBefore;
        uint32_t peerBefore;
        const char* line;
        uint8_t authAfter;
        uint32_t peerAfter;
    } cases[] = {
        {"login", HTTPPOST_LOGIN_OK, 1, 0, "Http authenticated node 127.0.0.1\r\n", 1, kLoopback},
        {"login switches the login on", HTTPPOST_LOGIN_OK, 0, 0, "Http authenticated node 127.0.0.1\r\n", 1,
         kLoopback},
        {"failed login", HTTPPOST_LOGIN_FAIL, 1, kLoopback,
         "Http authentication fail! (127.0.0.1 NOT authenticated)\r\n", 1, 0},
        {"login on", HTTPPOST_AUTH_ON, 0, 0, "Http authentication on\r\n", 1, 0},
        {"login off", HTTPPOST_AUTH_OFF, 1, 0, "Http authentication off\r\n", 0, 0},
    };
    for (const auto& c : cases) {
        g_bHttpAuthOn = c.authBefore;
        g_dwHttpAuthPeer = c.peerBefore;
        // Clears the window left by an earlier case, so the check below sees only what this login
        // sets.
        g_tHttpAuthExpiry = 0;
        g_postAnswer = c.result;
        open_slot();
        web_console();
        // The dotted name gets the form to the callback even in the cases where nobody is logged
        // in.
        feed({urlencoded(".A=1")});
        // Read after the login was handled, so a second may have ticked over in between; the check
        // allows one either way of 300.
        uint32_t now = _HttpNow();
        EXPECT_EQ(answer(), redirect_to("done.htm")) << c.what;
        EXPECT_NE(web_console().find(c.line), std::string::npos) << c.what;
        EXPECT_EQ(g_bHttpAuthOn, c.authAfter) << c.what;
        EXPECT_EQ(g_dwHttpAuthPeer, c.peerAfter) << c.what;
        if (c.result == HTTPPOST_LOGIN_OK) {
            // The window: 300 s from the login.
            EXPECT_GE(g_tHttpAuthExpiry, now + 299) << c.what;
            EXPECT_LE(g_tHttpAuthExpiry, now + 301) << c.what;
        }
        close(sv[1]);
        sv[1] = -1;
    }
}

// A multipart slot's expiry: 5 s after its last receive while it keeps
// the minimum rate from its start on, else its start's deadline.
TEST(HttpExpiry, MultipartBodiesKeepAMinimumRate)
{
    struct Case {
        uint32_t bytes;
        uint32_t now;
        uint32_t want;
    } cases[] = {
        {1, 1000, 1005},                       // at the start
        {1, 1003, 1005},                       // dripping: the start's deadline
        {1, 1100, 1005},
        {HTTP_MIN_RATE * 10, 1004, 1009},      // fast enough: 5 s from now
        {HTTP_MIN_RATE * 10, 1012, 1015},      // 10 s worth of bytes in 12 s
        {HTTP_MIN_RATE * 10, 1020, 1015},      // too slow by now
    };
    for (const auto& c : cases) {
        HttpMultipartInfo m{};
        m.dwBodyBytes = c.bytes;
        HttpSocket s{};
        s.tStart = 1000;
        s.pxMultipartInfo = &m;
        EXPECT_EQ(_HttpMultipartExpiry(&s, c.now), c.want) << c.bytes << " at " << c.now;
    }
}

// A broken multipart request gets a console line and a closed slot, not an error page, and no
// piece reaches the upload callback. The third case sends 2100 header bytes without the blank line
// that would end them.
TEST_F(HttpPost, MalformedMultipartIsClosedWithoutAnswer)
{
    // Each case's own lines, exactly; "%d" is the slot's socket.
    struct Case {
        const char* what;
        std::string req;
        std::vector<const char*> lines;
    } cases[] = {
        {"no boundary",
         "POST / HTTP/1.0\r\nContent-Type: multipart/form-data\r\nContent-Length: 9\r\n\r\n",
         {"Error! Http multipart POST header recvd on socket %d does not contain a boundary value\r\n"}},
        {"boundary too long",
         multipart_head(std::string(78, 'x'), 10),
         {"Error! Http multipart POST on socket %d has a boundary of 78 characters\r\n"}},
        {"header that never ends",
         multipart_head("B", 3000) + "--B\r\n" + std::string(2100, 'h'),
         {"Waiting for multipart header description on socket %d\r\n", "Http socket %d closed"}},
        {"part without a name",
         multipart_head("B", 100) + "--B\r\nContent-Type: x\r\n\r\nv\r\n",
         {"Error! Http multipart part without a field name on socket %d\r\n", "Http socket %d closed"}},
    };
    for (const auto& c : cases) {
        open_slot();
        web_console();
        char ptr[40];
        // The close message ends with the slot's address, which the table cannot hold, so that
        // tail is built here and added to the lines ending in " closed".
        snprintf(ptr, sizeof ptr, " (phsSkt=%lx)\r\n", (unsigned long)(uintptr_t)&slot);
        int sock = sv[0];
        feed({c.req});
        EXPECT_EQ(slot.hssState, HTTPSOCKETSTATE_NOTINUSE) << c.what;
        std::string con = web_console();
        // Taken as a copy because the placeholder is replaced in it.
        for (std::string line : c.lines) {
            line.replace(line.find("%d"), 2, std::to_string(sock));
            if (line.compare(line.size() - 7, 7, " closed") == 0)
                line += ptr;
            EXPECT_NE(con.find(line), std::string::npos) << c.what << ": " << line << "\n" << con;
        }
        EXPECT_TRUE(g_pieces.empty());
        close(sv[1]);
        sv[1] = -1;
    }
}

} // namespace

namespace
{

// The first password is taken from anybody while none is set, whatever
// the login flag says; once one is set, only from a logged-in peer.
TEST_F(HttpPost, FirstPasswordOnlyWhileNoneIsSet)
{
    g_pfnPost = DefaultWebPostCallback;
    struct Case {
        const char* what;
        uint8_t authOn;
        bool pwSet;
        bool taken;
    } cases[] = {
        {"no password, login off", 0, false, true},
        {"no password, login flag left on", 1, false, true},
        {"password set, not logged in", 1, true, false},
    };
    for (const auto& c : cases) {
        ConfigSetParam("$PWVAL", c.pwSet ? "4711" : "");
        g_bHttpAuthOn = c.authOn;
        g_dwHttpAuthPeer = 0;
        open_slot();
        feed({urlencoded("NEWPASSWORD=fresh")});
        answer();
        char v[100] = "";
        ConfigGetParam("$PWVAL", v, sizeof v);
        // Once a password is taken, the parameter reads "PBKDF2" and not the posted "fresh", so
        // the plain text cannot be read back from it.
        EXPECT_EQ(std::string(v), c.taken ? "PBKDF2" : "4711") << c.what;
        // Holds for all three cases: taking the first password switches the login on, and the
        // refused attempt leaves it on.
        EXPECT_EQ(g_bHttpAuthOn, 1) << c.what;
        close(sv[1]);
        sv[1] = -1;
    }
    // A login that matches switches the login on and logs the peer in.
    WebPasswordSet("fresh");
    g_bHttpAuthOn = 0;
    open_slot();
    // The .REDIRECT field names the page that follows a good login, so the answer leads to
    // "net.htm".
    feed({urlencoded(".PASSWORD=fresh&.REDIRECT=net.htm")});
    EXPECT_EQ(answer(), redirect_to("net.htm"));
    EXPECT_EQ(g_bHttpAuthOn, 1);
    EXPECT_EQ(g_dwHttpAuthPeer, kLoopback);
}

} // namespace
