// The request engine against dspsim: connections created and destroyed per
// second, and the CPU cost of one blocking request through the engine
// against the same command written with DTL_Write and its reply seen by
// the application hook (no request, no engine bookkeeping) as reference.
// cpu_us_per_req is this process's CPU time (caller and receive threads)
// per request; dspsim runs in its own process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <condition_variable>
#include <mutex>

#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/tests/base/dspsim_fixture.h"
#include "VOCE/common/voce/voce_api.h"
#include "VOCE/common/voce/voce_conn.h"
#include "platform/testing/board_root.h"

namespace {

std::mutex g_m;
std::condition_variable g_cv;
uint64_t g_hook = 0;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Board {
  TempBoardRoot root;
  DspSim sim{root.path()};
  bool up = false;
  Board() { up = dsp_private_net() == 1 && sim.ok() && VOCE_Init() == 0 && VOCE_OpenDevice(0, nullptr) == 0; }
  ~Board() { VOCE_Close(); }
};

Board& board() {
  static Board b;
  return b;
}

void BM_ConnectionCreateDestroy(benchmark::State& state) {
  if (!board().up) return state.SkipWithError("no dspsim, or no network namespace with eth1 (needs root)");
  uint32_t id = 1000;
  const double c0 = cpu_seconds();
  for (auto _ : state) {
    if (VOCE_CreateConnection(0, id, VOCE_CONN_VOIP, 1, 1, nullptr, nullptr) != 0 ||
        VOCE_DestroyConnection(id, nullptr) != 0)
      return state.SkipWithError("connection refused");
    ++id;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cpu_us_per_conn"] = (cpu_seconds() - c0) * 1e6 / double(state.iterations());
}
BENCHMARK(BM_ConnectionCreateDestroy)->UseRealTime();

void BM_EngineRequest(benchmark::State& state) {
  if (!board().up) return state.SkipWithError("no dspsim, or no network namespace with eth1 (needs root)");
  uint8_t fifo[16] = {10, 0, 0, 6, 0x00, 0x01};  // device command 0x0100
  DTL_Msg m{3, 12, 0xFFFF, 0, 16, fifo};
  const double c0 = cpu_seconds();
  for (auto _ : state)
    if (VOCE_PassThru(0, 1, &m, nullptr, nullptr, nullptr) != 0)
      return state.SkipWithError("request failed");
  state.SetItemsProcessed(state.iterations());
  state.counters["cpu_us_per_req"] = (cpu_seconds() - c0) * 1e6 / double(state.iterations());
}
BENCHMARK(BM_EngineRequest)->UseRealTime();

void BM_DtlWriteReference(benchmark::State& state) {
  if (!board().up) return state.SkipWithError("no dspsim, or no network namespace with eth1 (needs root)");
  uint8_t fifo[16] = {10, 0, 0, 6, 0x00, 0x01};
  DTL_Msg m{3, 16, 0xFFFF, 0, 16, fifo};
  const double c0 = cpu_seconds();
  for (auto _ : state) {
    std::unique_lock<std::mutex> g(g_m);
    const uint64_t want = g_hook + 1;
    g.unlock();
    if (DTL_Write(0, &m) != 0) return state.SkipWithError("write failed");
    g.lock();
    g_cv.wait(g, [&] { return g_hook >= want; });
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cpu_us_per_req"] = (cpu_seconds() - c0) * 1e6 / double(state.iterations());
}
BENCHMARK(BM_DtlWriteReference)->UseRealTime();

}  // namespace

void DTL_CB(uint32_t, DTL_Msg*) {
  std::lock_guard<std::mutex> g(g_m);
  ++g_hook;
  g_cv.notify_all();
}

int MDIO_AutoDetect(uint8_t) { return 0; }
