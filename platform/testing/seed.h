// Seeds of randomized tests: the fixed seed, or the one in KEMA_TEST_SEED
// (a number, or "random" for a fresh one). The seed in use is printed and
// recorded with the test, so any failing run can be repeated.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

inline uint32_t kema_test_seed(uint32_t fixed)
{
    uint32_t seed = fixed;
    if (const char* env = std::getenv("KEMA_TEST_SEED"); env && *env) {
        if (std::string(env) == "random")
            seed = std::random_device{}();
        else
            seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 0));
    }
    std::printf("random seed %u (KEMA_TEST_SEED=%u repeats it)\n", seed, seed);
    std::fflush(stdout);
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}
