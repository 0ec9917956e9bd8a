// Boot MAC, boot and core dump of a device that starts in its boot loader
// (device 1, DSPE), against dspsim's boot loader: the state checks, the
// command sequence and download chunks of a whole boot, the checksum
// segment, refused images and steps, and memory reads in chunks.
#include "VOCE/common/voce/tests/voce_fixture.h"
#include "VOCE/common/voce/voce_boot.h"

namespace vt {
namespace {

constexpr uint32_t kDev = 1;

void put_le(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}
void put_be(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (24 - 8 * i));
}

struct Seg {
  const char* name;
  uint32_t addr;
  std::vector<uint8_t> data;
};

// Header, code, data, then the segment chain.
std::vector<uint8_t> image(uint32_t code, uint32_t data, const std::vector<Seg>& segs,
                           uint32_t base = 0x100000, uint32_t entry = 0x40) {
  std::vector<uint8_t> b(128 + code + data);
  for (size_t i = 128; i < b.size(); ++i) b[i] = uint8_t(i * 7);
  put_le(b, 0x0C, entry);
  put_le(b, 0x14, code);
  put_le(b, 0x18, data);
  put_le(b, 0x20, 64);
  put_le(b, 0x28, base);
  put_le(b, 0x38, uint32_t(b.size()));
  for (size_t k = 0; k < segs.size(); ++k) {
    const size_t at = b.size();
    b.resize(at + 44 + segs[k].data.size());
    const uint32_t next = k + 1 < segs.size() ? uint32_t(b.size()) : 0;
    put_be(b, at, next);
    put_be(b, at + 4, segs[k].addr);
    put_be(b, at + 8, uint32_t(segs[k].data.size()));
    std::strncpy(reinterpret_cast<char*>(&b[at + 12]), segs[k].name, 31);
    std::copy(segs[k].data.begin(), segs[k].data.end(), b.begin() + at + 44);
  }
  return b;
}

uint8_t mem_byte(uint32_t a) { return uint8_t(a ^ (a >> 8) ^ (a >> 16)); }

class Boot : public testing::Test {
 protected:
  TempBoardRoot root;
  DspSim sim{root.path()};

  void SetUp() override {
    KEMA_REQUIRE_DSP_NET();
    ASSERT_TRUE(sim.ok());
    ASSERT_EQ(VOCE_Init(), 0);
    DMGR_GetDefaults()->uRespTimeout = 1;
    ASSERT_EQ(VOCE_OpenDevice(kDev, nullptr), 0);
  }
  void TearDown() override { VOCE_Close(); }

  DMGR_Device* dev() { return DMGR_GetDevice(kDev); }
  // The device record carries device type 0's memory regions (count,
  // four bases, four sizes) from the library's defaults.
  void regions() {
    const uint32_t r[DMGR_DEV_PARAMS] = {3, 0, 0x9000000, 0x8000000, 0, 0x1000000, 0x2000, 0x100000, 0};
    ASSERT_EQ(std::vector<uint32_t>(dev()->auDevParams, dev()->auDevParams + DMGR_DEV_PARAMS),
              std::vector<uint32_t>(r, r + DMGR_DEV_PARAMS));
  }
  uint32_t state() { return dev()->uState; }
  // Boot-loader commands the board sent (class 4).
  std::vector<Cmd> boot_cmds() {
    std::vector<Cmd> out;
    for (auto& f : parse_log(sim.ctl("log")))
      if (f.rx)
        for (auto& c : f.cmds)
          if (c.cls == 4) out.push_back(c);
    return out;
  }
  std::vector<long> types() {
    std::vector<long> t;
    for (auto& c : boot_cmds()) t.push_back(c.type);
    return t;
  }
  void mac() {
    ASSERT_EQ(VOCE_AssignBootMAC(kDev, nullptr), 0);
    ASSERT_EQ(state(), DMGR_DEV_BOOT_MAC);
    sim.ctl("clear");
  }
};

TEST_F(Boot, BootMacIsAssignedOnceAndNeededBeforeTheBoot) {
  const auto img = image(16, 0, {{"A", 0, {1, 2}}});
  EXPECT_EQ(VOCE_BootDevice(kDev, img.data(), uint32_t(img.size()), nullptr), VOCE_ERR_MAAS_STATE);
  EXPECT_EQ(VOCE_BootDevice(kDev, nullptr, 10, nullptr), VOCE_ERR_NULL_POINTER);
  EXPECT_EQ(VOCE_AssignBootMAC(7, nullptr), VOCE_ERR_BAD_DEVICE_ID);
  ASSERT_EQ(VOCE_AssignBootMAC(kDev, nullptr), 0);
  EXPECT_EQ(state(), DMGR_DEV_BOOT_MAC);
  auto cmds = boot_cmds();
  ASSERT_EQ(types(), (std::vector<long>{0x1B, 0x0B, 0x0A}));
  // Device MAC 00:11:22:33:44:56 then the host's, then the ethertype.
  ASSERT_EQ(cmds[0].words.size(), 7u);
  EXPECT_EQ((std::vector<long>(cmds[0].words.begin(), cmds[0].words.begin() + 3)),
            (std::vector<long>{0x0011, 0x2233, 0x4456}));
  EXPECT_EQ(cmds[0].words[6], 0x889B);
  EXPECT_EQ(cmds[1].words, (std::vector<long>{0x100D, 0xE344, 0x10}));
  EXPECT_EQ(cmds[2].words, (std::vector<long>{0x100D, 0xE344, 0}));
  EXPECT_EQ(VOCE_AssignBootMAC(kDev, nullptr), VOCE_ERR_MAAS_STATE);
}

TEST_F(Boot, WholeBootDownloadsInChunksFollowsTheChainAndStartsTheProgram) {
  dev()->ucDevType = 1;  // the checksum step is sent for type 1
  const std::vector<Seg> segs = {
      {"SEG1", 0x200000, std::vector<uint8_t>(10, 0x5A)},
      {"EMPTY", 0x300000, {}},
      {"CHECKSUM", 0x400000, {0x00, 0xAB, 0xCD, 0xEF, 0, 0}},
  };
  const auto img = image(3000, 100, segs, 0x100000, 0x40);
  mac();
  ASSERT_EQ(VOCE_BootDevice(kDev, img.data(), uint32_t(img.size()), nullptr), 0);
  EXPECT_EQ(state(), DMGR_DEV_UP);
  auto cmds = boot_cmds();
  EXPECT_EQ(types(), (std::vector<long>{0x0C, 0x15, 0x0D, 0x0F, 5, 5, 5, 5, 5, 5, 0x10, 6}));
  ASSERT_EQ(cmds.size(), 12u);
  EXPECT_EQ(cmds[0].words, (std::vector<long>{0x1400}));
  EXPECT_EQ(cmds[2].words, (std::vector<long>{0xD2DB, 0x00EA, 0x079E, 10, 0}));
  struct Dl {
    uint32_t addr, count;
  };
  const Dl want[] = {{0x100000, 1360}, {0x100000 + 1360, 1360}, {0x100000 + 2720, 280},
                     {0x100000 + 3000, 100}, {0x200000, 10}, {0x400000, 6}};
  for (int k = 0; k < 6; ++k) {
    const Cmd& c = cmds[4 + k];
    ASSERT_GE(c.words.size(), 3u);
    EXPECT_EQ(uint32_t(c.words[0] << 16 | c.words[1]), want[k].addr) << k;
    EXPECT_EQ(c.words[2], long(want[k].count)) << k;
    EXPECT_EQ(c.words.size(), 3 + want[k].count / 2) << k;
  }
  // Image bytes travel unchanged: the first code word is bytes 128, 129.
  EXPECT_EQ(cmds[4].words[3], long(uint8_t(128 * 7)) << 8 | uint8_t(129 * 7));
  EXPECT_EQ(cmds[10].words, (std::vector<long>{0x00AB, 0xCDEF}));
  EXPECT_EQ(cmds[11].words, (std::vector<long>{0x0010, 0x0040}));
  // An up DSPE device has no boot MAC state: the MAC check answers first.
  EXPECT_EQ(VOCE_BootDevice(kDev, img.data(), uint32_t(img.size()), nullptr), VOCE_ERR_MAAS_STATE);
  EXPECT_EQ(VOCE_AssignBootMAC(kDev, nullptr), VOCE_ERR_DEVICE_STATE);
}

TEST_F(Boot, ImageThatDoesNotHoldWhatItsHeaderSaysIsRefusedBeforeSending) {
  auto good = image(100, 20, {{"S", 0x10, {1, 2, 3, 4}}});
  struct Case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"shorter than its header", [](std::vector<uint8_t>& b) { b.resize(100); }},
      {"more code than the image", [](std::vector<uint8_t>& b) { put_le(b, 0x14, 1u << 20); }},
      {"code size near 4 GiB", [](std::vector<uint8_t>& b) { put_le(b, 0x14, 0xFFFFFF80u); }},
      {"more data than the image", [](std::vector<uint8_t>& b) { put_le(b, 0x18, 5000); }},
      {"segment header beyond the end", [](std::vector<uint8_t>& b) { put_le(b, 0x38, uint32_t(b.size() - 10)); }},
      {"segment data beyond the end", [](std::vector<uint8_t>& b) { put_be(b, 248 + 8, 0xFFFFFFF0u); }},
  };
  for (const Case& c : cases) {
    auto img = good;
    c.spoil(img);
    mac();
    EXPECT_EQ(VOCE_BootDevice(kDev, img.data(), uint32_t(img.size()), nullptr), VOCE_ERR_BAD_IMAGE)
        << c.what;
    EXPECT_EQ(state(), DMGR_DEV_NOT_BOOTED) << c.what;
    EXPECT_TRUE(boot_cmds().empty()) << c.what;
  }
}

TEST_F(Boot, SegmentChainThatLoopsEndsTheWalk) {
  auto img = image(8, 0, {{"A", 0x10, {1, 2}}, {"B", 0x20, {3, 4}}});
  put_be(img, 136 + 46, 136);  // B's next points back at A
  mac();
  ASSERT_EQ(VOCE_BootDevice(kDev, img.data(), uint32_t(img.size()), nullptr), 0);
  size_t downloads = 0;
  for (long t : types()) downloads += t == 5;
  EXPECT_LT(downloads, 20u);
}

TEST_F(Boot, RefusedStepsEndTheBootWithTheirCodes) {
  const auto img = image(16, 0, {{"S", 0x10, {1, 2}}});
  struct Case {
    const char* what;
    const char* ctl;
    VOCE_Status want;
  };
  const Case cases[] = {
      {"no supervisor ready", "supready off", VOCE_ERR_SUPERVISOR_READY},
      {"supervisor ready with a bad word", "supready bad", VOCE_ERR_SUPERVISOR_READY},
  };
  for (const Case& c : cases) {
    mac();
    sim.ctl(c.ctl);
    EXPECT_EQ(VOCE_BootDevice(kDev, img.data(), uint32_t(img.size()), nullptr), c.want) << c.what;
    EXPECT_EQ(state(), DMGR_DEV_NOT_BOOTED) << c.what;
    sim.ctl("supready on");
  }
  dev()->ucDevType = 1;
  mac();
  sim.ctl("bootverdict 0");
  EXPECT_EQ(VOCE_BootDevice(kDev, img.data(), uint32_t(img.size()), nullptr),
            VOCE_ERR_FRM_CHECKSUM);
  EXPECT_EQ(types().back(), 0x10);  // no program start after a failed checksum
  EXPECT_EQ(state(), DMGR_DEV_NOT_BOOTED);
  // A mass assign that gets no answer.
  sim.ctl("fault noreply");
  EXPECT_EQ(VOCE_AssignBootMAC(kDev, nullptr), VOCE_ERR_MAAS_FAILED);
  EXPECT_EQ(state(), DMGR_DEV_NOT_BOOTED);
}

TEST_F(Boot, CoreDumpChecksItsArguments) {
  regions();
  uint8_t buf[16];
  uint32_t n = 0, end = 0;
  EXPECT_EQ(VOCE_GetCoreDump(kDev, 0, nullptr, 16, &n, 0, &end), VOCE_ERR_NULL_POINTER);
  EXPECT_EQ(VOCE_GetCoreDump(kDev, 0, buf, 16, nullptr, 0, &end), VOCE_ERR_NULL_POINTER);
  EXPECT_EQ(VOCE_GetCoreDump(kDev, 0, buf, 16, &n, 0, nullptr), VOCE_ERR_NULL_POINTER);
  EXPECT_EQ(VOCE_GetCoreDump(9, 0, buf, 16, &n, 0, &end), VOCE_ERR_BAD_DEVICE_ID);
  // Device type 0: three regions, region 1 is 0x2000 bytes.
  EXPECT_EQ(VOCE_GetCoreDump(kDev, 3, buf, 16, &n, 0, &end), VOCE_ERR_DUMP_INDEX);
  EXPECT_EQ(VOCE_GetCoreDump(kDev, 1, buf, 16, &n, 0x2000, &end), VOCE_ERR_DUMP_OFFSET);
  EXPECT_TRUE(boot_cmds().empty());
}

TEST_F(Boot, CoreDumpReadsChunksIntoTheBufferUntilTheRegionEnds) {
  regions();
  std::vector<uint8_t> buf(5000, 0xEE);
  uint32_t n = 99, end = 99;
  const uint32_t base = 0x9000000;
  // 1000 bytes: one read.
  ASSERT_EQ(VOCE_GetCoreDump(kDev, 1, buf.data(), 1000, &n, 0, &end), 0);
  EXPECT_EQ(state(), DMGR_DEV_DUMP);
  EXPECT_EQ(types(), (std::vector<long>{0x1B, 0x0C, 0x15, 0x0D, 0x0F, 4}));
  EXPECT_EQ(n, 1000u);
  EXPECT_EQ(end, 0u);
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(buf[i], mem_byte(base + i)) << i;
  EXPECT_EQ(buf[1000], 0xEE);
  // 5000 bytes of a 0x2000 region: 1400-byte reads until the rest fits no more.
  sim.ctl("clear");
  ASSERT_EQ(VOCE_GetCoreDump(kDev, 1, buf.data(), 5000, &n, 0x100, &end), 0);
  auto cmds = boot_cmds();
  ASSERT_EQ(cmds.size(), 3u);  // no second preparation
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(uint32_t(cmds[k].words[0] << 16 | cmds[k].words[1]), base + 0x100 + 1400u * k);
    EXPECT_EQ(cmds[k].words[2], 1400);
  }
  EXPECT_EQ(n, 4200u);
  EXPECT_EQ(end, 0u);
  for (uint32_t i = 0; i < 4200; ++i) ASSERT_EQ(buf[i], mem_byte(base + 0x100 + i)) << i;
  // The last 101 bytes: an odd chunk is cut to 100, then the last byte.
  sim.ctl("clear");
  ASSERT_EQ(VOCE_GetCoreDump(kDev, 1, buf.data(), 5000, &n, 0x2000 - 101, &end), 0);
  cmds = boot_cmds();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].words[2], 100);
  EXPECT_EQ(cmds[1].words[2], 1);
  EXPECT_EQ(n, 101u);
  EXPECT_EQ(end, 1u);
  for (uint32_t i = 0; i < 101; ++i) ASSERT_EQ(buf[i], mem_byte(base + 0x2000 - 101 + i)) << i;
  // A read the loader does not answer ends the call with its status.
  sim.ctl("fault noreply");
  EXPECT_EQ(VOCE_GetCoreDump(kDev, 1, buf.data(), 100, &n, 0, &end), VOCE_ERR_RESP_TIMEOUT);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(state(), DMGR_DEV_DUMP);
}

}  // namespace
}  // namespace vt
