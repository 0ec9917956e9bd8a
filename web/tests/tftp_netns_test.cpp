// The TFTP client in the board's namespace against a small Python TFTP
// server in the lan namespace.
#include "web/tests/web_fixture.h"

#include "platform/testing/netns.h"
#include "web/tftp.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

// python3 srv.py MODE FILE LOG READY: serves FILE once on UDP port 69,
// each block from its own port, re-sending after 0.3 s without an ACK.
// MODE: crc, plain, badcrc (block 2 first sent corrupted), dup (a copy of
// block 2 just before block 3), wrap (numbers start at 65535), notfound.
// LOG gets one line per packet received on the transfer port.
const char* kServer = R"PY(
import socket, sys, struct, time, binascii
mode, path, logp, ready = sys.argv[1:5]
data = open(path, 'rb').read()
def crc32(b):
    c = 0
    for x in b:
        c ^= x << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) & 0xffffffff if c & 0x80000000 else (c << 1) & 0xffffffff
    return c
log = open(logp, 'w')
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('0.0.0.0', 69))
s.settimeout(20)
open(ready, 'w').close()
pkt, peer = s.recvfrom(1500)
log.write('RRQ %s\n' % binascii.hexlify(pkt).decode()); log.flush()
if mode == 'notfound':
    s.sendto(struct.pack('!HH', 5, 1) + b'File not found\0', peer)
    sys.exit(0)
t = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
t.bind(('0.0.0.0', 0))
t.settimeout(0.3)
first = 65535 if mode == 'wrap' else 1
blocks = [data[i:i + 512] for i in range(0, len(data) + 1, 512)]
def dgram(num, payload, corrupt=False):
    if mode == 'plain':
        return struct.pack('!HH', 3, num) + payload
    c = crc32(payload)
    if corrupt:
        payload = bytes([payload[0] ^ 1]) + payload[1:]
    return struct.pack('!HHI', 3, num, c) + payload
def note(a):
    op, n = struct.unpack('!HH', a[:4])
    log.write('%d %d %s\n' % (op, n, binascii.hexlify(a).decode())); log.flush()
    return op, n
for i, b in enumerate(blocks):
    num = (first + i) & 0xffff
    corrupt = mode == 'badcrc' and i == 1
    if mode == 'dup' and i == 2:
        t.sendto(dgram(num - 1, blocks[i - 1]), peer)
        time.sleep(0.1)
    tries = 0
    while True:
        t.sendto(dgram(num, b, corrupt), peer)
        corrupt = False
        try:
            while True:
                op, n = note(t.recvfrom(1500)[0])
                if op == 4 and n == num:
                    break
            break
        except socket.timeout:
            tries += 1
            if tries > 30:
                sys.exit(1)
t.settimeout(0.5)
try:
    while True:
        note(t.recvfrom(1500)[0])
except socket.timeout:
    pass
log.write('END\n')
)PY";

// A test calls serve(), then fetch(), then log(). The server runs as a separate process and shares
// nothing with the test but the files in dir: the script, the image, the log and the ready mark.
class Tftp : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        // This check comes before the one on topo, so that a run without root is skipped and not
        // reported as a failure.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (network namespaces)";
        ASSERT_TRUE(topo.ok());
        dir = root.path();
        std::ofstream(dir + "/srv.py") << kServer;
    }

    // Starts the server and waits until it listens.
    void serve(const std::string& mode, const std::string& content)
    {
        std::ofstream(dir + "/fw.bin", std::ios::binary) << content;
        // A mark left by an earlier serve() would end the wait below at once. The server makes a
        // new one after it has emptied the log and bound port 69, so from then on a request is not
        // lost and log() cannot see the previous run's END.
        unlink((dir + "/ready").c_str());
        NetnsTopology::sh(topo.lan(), "python3 " + dir + "/srv.py " + mode + " " + dir +
                                          "/fw.bin " + dir + "/log " + dir +
                                          "/ready >/dev/null 2>&1 &");
        struct stat st;
        // Waits 5 s at most (500 times 10 ms) and then goes on without an error; a server that did
        // not start shows up as a failed transfer.
        for (int i = 0; i < 500 && stat((dir + "/ready").c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Reads the whole file in the board's namespace.
    std::string fetch(bool crc, uint32_t* status, bool okPacket = false, int firstBlock = 1)
    {
        std::string got;
        NetnsTopology::run_in(topo.board(), [&] {
            TftpHandle* h = TftpOpen(inet_addr(NetnsTopology::kLanEth0), "fw.bin");
            // ASSERT leaves just the lambda. fetch() then returns an empty string and *status
            // keeps the caller's value.
            ASSERT_NE(h, nullptr);
            // Has to be set before the first read. It lets the wrap test begin at block 65535
            // without sending the 65534 blocks before it.
            h->wExpectedBlock = (uint16_t)firstBlock;
            static uint8_t buf[2048];
            for (;;) {
                // The choice must match the server's mode: all modes but "plain" put a 4-byte CRC
                // between the block number and the data.
                int n = crc ? TftpReadWithCRC(h, buf, sizeof buf) : TftpRead(h, buf, sizeof buf);
                // The end of the file and a failure both leave the loop here; the status read next
                // tells them apart.
                if (n <= 0)
                    break;
                got.append(reinterpret_cast<char*>(buf), n);
            }
            *status = TftpStatus(h);
            // Must run before TftpClose, as it still uses the handle.
            if (okPacket)
                TftpUpgradeOK(h);
            TftpClose(h);
        });
        return got;
    }

    // Waits for the server to end and returns its log.
    std::string log()
    {
        std::string text;
        // Polls for up to 6 s, because the server writes END only after 0.5 s without a packet. If
        // END does not come, the text so far is returned and the caller's counts judge it.
        for (int i = 0; i < 300; ++i) {
            std::ifstream f(dir + "/log");
            text.assign(std::istreambuf_iterator<char>(f), {});
            if (text.find("END\n") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text;
    }

    static size_t count(const std::string& text, const std::string& what)
    {
        // The text searched for must not be empty: p would then stay where it is and the loop
        // would not end.
        size_t n = 0;
        for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size())
            ++n;
        return n;
    }

    std::string image(size_t n)
    {
        std::string s(n, '\0');
        // The values start 7, 38, 69 and repeat every 256 bytes, so full 512-byte blocks are all
        // alike. A block taken twice or left out therefore shows in the length of the result.
        for (size_t i = 0; i < n; ++i)
            s[i] = (char)(i * 31 + 7);
        return s;
    }

    NetnsTopology topo;
    std::string dir;
};

TEST(TftpCrc, KnownValue)
{
    // Has to agree with crc32() in the server script, which starts at 0, works from the high bit
    // and does not invert the result. That start value is why no data gives 0.
    EXPECT_EQ(TftpCrc32(reinterpret_cast<const uint8_t*>("abc"), 3), 0x2C17398Cu);
    EXPECT_EQ(TftpCrc32(nullptr, 0), 0u);
}

TEST_F(Tftp, CrcAndPlainTransfers)
{
    // The sizes cover a short last block (1100 = 512 + 512 + 76), an exact multiple and an empty
    // file. A block under 512 bytes ends a transfer, so 1024 needs a third, empty block and 0
    // needs a single empty one.
    struct Case {
        const char* mode;
        bool crc;
        size_t size;
    } cases[] = {
        {"crc", true, 1100}, {"crc", true, 1024}, {"plain", false, 1300}, {"plain", false, 0},
    };
    for (const auto& c : cases) {
        std::string img = image(c.size);
        serve(c.mode, img);
        uint32_t st = 0;
        EXPECT_EQ(fetch(c.crc, &st), img) << c.mode << " " << c.size;
        // The state is in the upper 16 bits; the lower 16 hold the error code, 0 after success.
        EXPECT_EQ(st, TFTPSTATE_DONE << 16) << c.mode << " " << c.size;
        std::string l = log();
        // RRQ: opcode 1, the name, "octet".
        EXPECT_NE(l.find("RRQ 0001" "66772e62696e00" "6f6374657400"), std::string::npos);
        size_t blocks = c.size / 512 + 1;
        // Each block is acknowledged exactly once. The newline ties the match to the start of a
        // log line, where the opcode (4 for an ACK) stands.
        EXPECT_EQ(count(l, "\n4 "), blocks) << l;
    }
    EXPECT_NE(web_console().find("Tftp - received last block\r\n"), std::string::npos);
}

TEST_F(Tftp, BadCrcIsNotAcknowledgedAndUpgradeOkIsSent)
{
    std::string img = image(1600);
    serve("badcrc", img);
    uint32_t st = 0;
    EXPECT_EQ(fetch(true, &st, true), img);
    EXPECT_EQ(st, TFTPSTATE_DONE << 16);
    std::string l = log();
    // Block 2 arrives twice, first with one bit flipped under the CRC of the good data. A single
    // ACK means the damaged copy got none, and the server sent the block again after its 0.3 s
    // timeout.
    EXPECT_EQ(count(l, "4 2 00040002\n"), 1u) << l;
    // TftpUpgradeOK sends its packet, an ACK for block 0 followed by ffff, five times. They are
    // logged after the last block, while the server listens until 0.5 s pass in silence, so longer
    // gaps between them would lose some.
    EXPECT_EQ(count(l, " 00040000ffff\n"), 5u) << l;
    EXPECT_NE(web_console().find("Tftp - bad CRC data received #2 \r\n"), std::string::npos);
}

TEST_F(Tftp, DuplicateIsAcknowledgedAgain)
{
    std::string img = image(2000);
    serve("dup", img);
    uint32_t st = 0;
    EXPECT_EQ(fetch(true, &st), img);
    std::string l = log();
    // One ACK answers block 2 itself and one its copy. The copy's data must not be added, or the
    // result would be 512 bytes longer than the image.
    EXPECT_EQ(count(l, "4 2 00040002\n"), 2u) << l;
    std::string con = web_console();
    EXPECT_NE(con.find("Tftp - duplicate block 2 rcvd\r\n"), std::string::npos);
    EXPECT_NE(con.find("Tftp - re-acking block 2\r\n"), std::string::npos);
}

TEST_F(Tftp, BlockNumbersWrap)
{
    std::string img = image(1200);     // blocks 65535, 0 and 1
    serve("wrap", img);
    uint32_t st = 0;
    // The first block expected must be the server's first, 65535. okPacket stays false, since
    // those packets are logged as block 0 too and would upset the count for "4 0 ".
    EXPECT_EQ(fetch(true, &st, false, 65535), img);
    EXPECT_EQ(st, TFTPSTATE_DONE << 16);
    std::string l = log();
    EXPECT_EQ(count(l, "4 65535 "), 1u);
    EXPECT_EQ(count(l, "4 0 "), 1u);
    EXPECT_EQ(count(l, "4 1 "), 1u);
}

TEST_F(Tftp, FileNotFound)
{
    // In this mode the server answers with an error packet and exits without writing END, so
    // calling log() here would wait its full time.
    serve("notfound", "");
    uint32_t st = 0;
    EXPECT_EQ(fetch(true, &st), "");
    // The lower half is the code from the server's error packet, 1 for file not found.
    EXPECT_EQ(st, TFTPSTATE_FAILED << 16 | 1);
    EXPECT_NE(web_console().find("Tftp - file not found\r\n"), std::string::npos);
}

} // namespace
