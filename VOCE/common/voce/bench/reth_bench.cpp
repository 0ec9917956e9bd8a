// Round trip of a one-command request through RETH and dspsim, against the
// same exchange sent by hand over the stand-in socket (no RETH packing or
// receive thread) as the reference.
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/reth.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/tests/base/dspsim_fixture.h"
#include "platform/board.h"
#include "platform/testing/board_root.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// Guards g_replies. on_read adds to the count under this lock and the benchmark loop reads it
// under the same lock.
std::mutex g_m;
std::condition_variable g_cv;
uint64_t g_replies = 0;

// Counts a message without looking at it, so any message handed to the hook ends the wait in
// BM_RethRoundTrip.
void on_read(uint32_t, DTL_Msg*)
{
    std::lock_guard<std::mutex> g(g_m);
    ++g_replies;
    g_cv.notify_all();
}

struct Board {
    TempBoardRoot root;
    // Built from root.path(), so root has to stay declared above it. Destruction runs the other
    // way round, and the simulator goes before its directory.
    DspSim sim{root.path()};
    bool up = false;
    Board()
    {
        // The chain stops at the first step that fails, so no later step runs on a half-built
        // board; up then stays false and the benchmarks skip.
        up = dsp_private_net() == 1 && sim.ok() && UT_Init() == 0 && DTL_Init(on_read) == 0 && DTL_Open(0) == 0;
    }
    ~Board()
    {
        // This body runs before the members are destroyed, so DTL shuts down while the simulator
        // still exists.
        DTL_Shutdown();
        UT_Close();
    }
};

Board& board()
{
    static Board b;
    return b;
}

void BM_RethRoundTrip(benchmark::State& state)
{
    Board& b = board();
    if (!b.up) {
        state.SkipWithError("no dspsim, or no network namespace with eth1 (needs root)");
        return;
    }
    uint8_t fifo[16] = {10, 1, 0, 6, 0x00, 0x01};   // device command 0x0100
    DTL_Msg msg{3, 12, 0xFFFF, 0, 16, fifo};
    for (auto _ : state) {
        uint64_t want;
        {
            std::lock_guard<std::mutex> g(g_m);
            // Taken before the write because the reply may arrive before the wait starts. With
            // g_replies at 7, want is 8; if the hook has already made it 8, the wait returns at
            // once.
            want = g_replies + 1;
        }
        if (DTL_Write(0, &msg) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        std::unique_lock<std::mutex> g(g_m);
        g_cv.wait(g, [&] { return g_replies >= want; });
    }
    state.counters["req/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// The calling thread sleeps while the reply is made elsewhere, so wall-clock time is what sets the
// iteration count and the rate.
BENCHMARK(BM_RethRoundTrip)->UseRealTime();

void BM_HandRoundTrip(benchmark::State& state)
{
    Board& b = board();
    if (!b.up) {
        state.SkipWithError("no dspsim, or no network namespace with eth1 (needs root)");
        return;
    }
    // A second connection of its own: dspsim answers on the connection a
    // frame came in on.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string path = b.root.path() + "/dspsim.sock";
    strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        state.SkipWithError("connect failed");
        close(fd);
        return;
    }
    // Tag (4 bytes), header (24), two counts (8), length (4), then the vector. The fields
    // therefore start at 0, 4, 28, 32 and 36 and the command at 40; bytes not written below stay
    // zero.
    std::vector<uint8_t> dg(4 + 24 + 8 + 4 + RETH_VEC_LEN);
    uint32_t tag = 1, count = 1, len = RETH_VEC_LEN;
    memcpy(&dg[0], &tag, 4);
    dg[4 + 8] = 0x00;   // destination MAC: device 0
    const uint8_t dev0[6] = {0x00, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E};
    memcpy(&dg[4 + 8], dev0, 6);
    dg[4 + 20] = 1;     // kind
    dg[4 + 22] = 0xFF;
    dg[4 + 23] = 0xFF;
    memcpy(&dg[28], &count, 4);
    memcpy(&dg[32], &count, 4);
    memcpy(&dg[36], &len, 4);
    // The first four bytes are those of fifo above, exchanged in pairs: {10, 1, 0, 6} becomes {1,
    // 10, 6, 0}.
    const uint8_t cmd[8] = {1, 10, 6, 0, 0x00, 0x01, 2, 0};
    memcpy(&dg[40], cmd, sizeof cmd);
    std::vector<uint8_t> in(1 << 17);
    for (auto _ : state) {
        // SOCK_SEQPACKET keeps message boundaries, so one recv takes one whole reply. A result of
        // 0 means the peer has closed and counts as a failure.
        if (send(fd, dg.data(), dg.size(), 0) < 0 || recv(fd, in.data(), in.size(), 0) <= 0) {
            state.SkipWithError("socket failed");
            break;
        }
    }
    close(fd);
    state.counters["req/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandRoundTrip)->UseRealTime();

} // namespace
