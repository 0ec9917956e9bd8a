// Configuration store: lookup on a full 8 KiB store and the commit of one
// changed key (an 8192-byte write and a reload), under a private board root.
#include "sys/config.h"

#include "platform/testing/board_root.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TempBoardRoot& root()
{
    static TempBoardRoot r;
    return r;
}

// Fills the store with 82 keys of ~99 bytes each until no more fit; the
// last key added is the worst case for the linear lookup.
std::string fill_store()
{
    root();
    ConfigParamInit();
    ConfigClearAll();
    std::string last;
    for (int i = 0;; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "KEY%04d", i);
        if (ConfigSetParam(name, std::string(90, 'v').c_str()) != CONFIG_OK)
            break;
        last = name;
    }
    ConfigCommit();
    return last;
}

void BM_ConfigGetParamLastKeyFullStore(benchmark::State& state)
{
    std::string last = fill_store();
    uint32_t used = 0;
    ConfigGetUsage(nullptr, &used);
    char buf[128];
    for (auto _ : state) {
        ConfigStatus rc = ConfigGetParam(last.c_str(), buf, sizeof buf);
        benchmark::DoNotOptimize(rc);
    }
    state.counters["used_bytes"] = used;
}
BENCHMARK(BM_ConfigGetParamLastKeyFullStore);

void BM_ConfigCommitOneChangedKey(benchmark::State& state)
{
    std::string last = fill_store();
    int n = 0;
    for (auto _ : state) {
        ConfigSetParam(last.c_str(), (n++ & 1) ? std::string(90, 'a').c_str()
                                               : std::string(90, 'b').c_str());
        int32_t rc = ConfigCommit();
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_ConfigCommitOneChangedKey);

// Reference for the commit: the least file work it can do, one 8192-byte
// write and reading both files back.
struct Reference {
    std::string a = root().host("/ref1"), b = root().host("/ref2");
    std::vector<char> buf = std::vector<char>(8192, 'x');
    Reference()
    {
        for (const auto& p : {a, b}) {
            int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            benchmark::DoNotOptimize(::write(fd, buf.data(), buf.size()));
            ::close(fd);
        }
    }
    void once()
    {
        int fd = ::open(b.c_str(), O_WRONLY);
        benchmark::DoNotOptimize(::pwrite(fd, buf.data(), buf.size(), 0));
        ::close(fd);
        for (const auto& p : {a, b}) {
            fd = ::open(p.c_str(), O_RDONLY);
            benchmark::DoNotOptimize(::pread(fd, buf.data(), buf.size(), 0));
            ::close(fd);
        }
    }
};

void BM_ReferenceWriteAndReadBothFiles(benchmark::State& state)
{
    Reference ref;
    for (auto _ : state)
        ref.once();
}
BENCHMARK(BM_ReferenceWriteAndReadBothFiles);

// The commit beside its reference in one run: rounds alternate between
// the two, and "x_reference" is the commit's time over the reference's
// (the goal is at most 3).
void BM_ConfigCommitOverReference(benchmark::State& state)
{
    std::string last = fill_store();
    Reference ref;
    using Clock = std::chrono::steady_clock;
    Clock::duration commit{}, reference{};
    int n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ConfigSetParam(last.c_str(), (n++ & 1) ? std::string(90, 'a').c_str() : std::string(90, 'b').c_str());
        benchmark::DoNotOptimize(ConfigCommit());
        auto t1 = Clock::now();
        ref.once();
        auto t2 = Clock::now();
        commit += t1 - t0;
        reference += t2 - t1;
    }
    double it = static_cast<double>(state.iterations());
    state.counters["commit_us"] = std::chrono::duration<double, std::micro>(commit).count() / it;
    state.counters["reference_us"] = std::chrono::duration<double, std::micro>(reference).count() / it;
    state.counters["x_reference"] =
        std::chrono::duration<double>(commit).count() / std::chrono::duration<double>(reference).count();
}
BENCHMARK(BM_ConfigCommitOverReference);

// The CRC alone over one file, against the byte-at-a-time table loop.
void BM_Crc16File(benchmark::State& state)
{
    std::vector<uint8_t> file(8192, 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(ConfigCrc16(0, file.data(), static_cast<int32_t>(file.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8192);
}
BENCHMARK(BM_Crc16File);

} // namespace
