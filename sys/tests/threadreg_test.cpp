// Thread registry requests and the Ethernet driver's registry.
#include "sys/threadreg.h"

#include "platform/device.h"
#include "platform/devices.h"
#include "platform/devmodel.h"
#include "platform/testing/netns.h"

#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What a spy in place of the driver saw of one request.
struct Seen {
    std::string ifname;
    std::vector<unsigned char> req;       // the data area
    std::vector<unsigned char> payload;   // the bytes at the payload address
    uint32_t len = 0;
};
Seen g_seen;
int g_spy_rc = 0;

uint64_t be(const unsigned char* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

int spy(const char* ifname, unsigned char* data)
{
    g_seen.ifname = ifname;
    g_seen.req.assign(data, data + 16);
    auto* p = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(be(data + 1, sizeof(void*))));
    g_seen.len = static_cast<uint32_t>(be(data + 1 + sizeof(void*), 4));
    // A registration's NUL travels beyond the counted length.
    g_seen.payload.assign(p, p + g_seen.len + (data[0] == 0 ? 1 : 0));
    return g_spy_rc;
}

ThreadRegWord self_word()
{
    pthread_t t = pthread_self();
    ThreadRegWord w = 0;
    std::memcpy(&w, &t, sizeof t);
    return w;
}

class ThreadReg : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (packet socket)";
        devmodel_start();
    }
    void TearDown() override { ethdrv_start(); }   // the model's own handlers back
};

uint32_t u32_at(const std::vector<unsigned char>& v, size_t off)
{
    uint32_t x;
    std::memcpy(&x, &v[off], 4);
    return x;
}

ThreadRegWord word_at(const std::vector<unsigned char>& v, size_t off)
{
    ThreadRegWord x;
    std::memcpy(&x, &v[off], sizeof x);
    return x;
}

} // namespace

TEST_F(ThreadReg, RequestsCarryTheDocumentedRecords)
{
    dev_register_netif(0x89FA, spy);
    ASSERT_EQ(thread_register("LMON_Task"), 0);
    EXPECT_EQ(g_seen.ifname, "eth0");
    EXPECT_EQ(g_seen.req[0], 0);
    EXPECT_EQ(g_seen.len, 9 + THREADREG_HDR);   // the NUL is not counted
    EXPECT_EQ(u32_at(g_seen.payload, 0), static_cast<uint32_t>(::gettid()));
    EXPECT_EQ(word_at(g_seen.payload, 4), self_word());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&g_seen.payload[THREADREG_HDR]), 10),
              std::string("LMON_Task\0", 10));

    ASSERT_EQ(thread_unregister(0), 0);
    EXPECT_EQ(g_seen.req[0], 1);
    EXPECT_EQ(g_seen.len, THREADREG_HDR);
    EXPECT_EQ(u32_at(g_seen.payload, 0), static_cast<uint32_t>(::gettid()));
    EXPECT_EQ(word_at(g_seen.payload, 4), self_word());
    ASSERT_EQ(thread_unregister(0x1234), 0);
    EXPECT_EQ(u32_at(g_seen.payload, 0), 0u);
    EXPECT_EQ(word_at(g_seen.payload, 4), 0x1234u);

    uint32_t sel = static_cast<uint32_t>(-1), len = 1000;
    char text[1000];
    ASSERT_EQ(thread_query(&sel, text, &len), 0);
    EXPECT_EQ(g_seen.req[0], 2);
    EXPECT_EQ(g_seen.len, 256 + THREADREG_HDR);
    EXPECT_EQ(word_at(g_seen.payload, 4), ~static_cast<ThreadRegWord>(0));

    ASSERT_EQ(thread_log_text("hello"), 0);
    EXPECT_EQ(g_seen.req[0], 3);
    EXPECT_EQ(g_seen.len, 5u);

    g_spy_rc = -1;
    EXPECT_EQ(thread_register("x"), -2);
    EXPECT_EQ(thread_unregister(0), -2);
    EXPECT_EQ(thread_query(&sel, text, &len), -3);
    g_spy_rc = 0;
    EXPECT_EQ(thread_register(std::string(256, 'n').c_str()), -2);
    EXPECT_EQ(thread_query(&sel, nullptr, &len), -1);
}

TEST_F(ThreadReg, ThreadsRegisterAreListedAndUnregister)
{
    auto count = [] { return std::stoi(devmodel_control("threads").substr(3)); };
    int base = count();
    ASSERT_EQ(thread_register("gwapp"), 0);
    ThreadRegWord other = 0;
    pid_t other_id = 0;
    std::string other_comm;
    std::thread t([&] {
        ASSERT_EQ(thread_register("LMON_Task_with_a_long_name"), 0);
        other = self_word();
        other_id = ::gettid();
        char comm[32] = {};
        pthread_getname_np(pthread_self(), comm, sizeof comm);
        other_comm = comm;
    });
    t.join();
    EXPECT_EQ(count(), base + 2);
    std::string list = devmodel_control("threads");
    // Each task is listed with its own thread id, and the thread is named.
    EXPECT_NE(list.find(std::to_string(::gettid()) + "/" + std::to_string(self_word()) + "/gwapp"),
              std::string::npos) << list;
    EXPECT_NE(list.find(std::to_string(other_id) + "/" + std::to_string(other) + "/LMON_Task_with_a_long_name"),
              std::string::npos) << list;
    EXPECT_NE(other_id, ::gettid());
    EXPECT_EQ(other_comm, "LMON_Task_with_");

    // Entries are listed n = 0, 1, ... until the call fails.
    std::vector<std::string> names;
    std::vector<uint32_t> ids;
    for (uint32_t n = 0;; n++) {
        uint32_t sel = ~n;   // -(n + 1)
        uint32_t len = 64;
        char text[64];
        if (thread_query(&sel, text, &len) != 0)
            break;
        EXPECT_EQ(len, std::strlen(text));
        names.push_back(text);
        ids.push_back(sel);
    }
    ASSERT_EQ(names.size(), static_cast<size_t>(base + 2));
    EXPECT_EQ(names[static_cast<size_t>(base)], "gwapp");
    EXPECT_EQ(ids[static_cast<size_t>(base)], static_cast<uint32_t>(::gettid()));
    EXPECT_EQ(names[static_cast<size_t>(base) + 1], "LMON_Task_with_a_long_name");
    EXPECT_EQ(ids[static_cast<size_t>(base) + 1], static_cast<uint32_t>(other_id));

    // A short text buffer gets a cut, terminated name.
    uint32_t sel = ~static_cast<uint32_t>(base + 1), len = 5;
    char small[5];
    ASSERT_EQ(thread_query(&sel, small, &len), 0);
    EXPECT_STREQ(small, "LMON");
    EXPECT_EQ(len, 4u);

    EXPECT_EQ(thread_unregister(other), 0);   // a session ended by its monitor
    EXPECT_EQ(thread_unregister(0), 0);
    EXPECT_EQ(thread_unregister(0), -2);      // no longer there
    EXPECT_EQ(count(), base);

    EXPECT_EQ(thread_log_text("started"), 0);
    EXPECT_EQ(devmodel_control("threadtext"), "ok started");
    EXPECT_EQ(eth_priv_ioctl9(0x01020304), 0);
    EXPECT_EQ(devmodel_control("ethword"), "ok 16909060");
}
