// A virtual line for tests: keeps what is written and serves queued input.
#pragma once

#include "sys/line.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <string>

// Stands in for a serial line by keeping output in a string and input in a queue. attach()
// registers the static functions with the object's own address as context bytes, and of() turns
// those bytes back into the object. The mutex lets a test thread type or take while another thread
// uses the line. The object must outlive its registration.
struct FakeLine {
    std::mutex lock;
    std::string out;
    std::deque<uint8_t> in;

    static FakeLine* of(void* ctx)
    {
        // ctx points at bytes that hold the pointer, not at the FakeLine itself, so the pointer is
        // copied out first.
        FakeLine* f;
        std::memcpy(&f, ctx, sizeof f);
        return f;
    }
    static int32_t getc(uint8_t* c, void* ctx)
    {
        FakeLine* f = of(ctx);
        std::lock_guard<std::mutex> g(f->lock);
        if (f->in.empty())
            return 0;
        *c = f->in.front();
        f->in.pop_front();
        return 1;
    }
    static int32_t putc(uint8_t c, void* ctx)
    {
        FakeLine* f = of(ctx);
        std::lock_guard<std::mutex> g(f->lock);
        f->out.push_back(static_cast<char>(c));
        return 1;
    }
    static int32_t read(uint8_t* buf, int32_t n, void* ctx)
    {
        int32_t got = 0;
        // getc locks for each byte, so the mutex must not be held here: std::mutex is not
        // recursive.
        while (got < n && getc(buf + got, ctx) == 1)
            got++;
        return got;
    }
    static int32_t write(const uint8_t* buf, int32_t n, void* ctx)
    {
        FakeLine* f = of(ctx);
        std::lock_guard<std::mutex> g(f->lock);
        f->out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
        return n;
    }
    static int32_t readable(void* ctx)
    {
        FakeLine* f = of(ctx);
        std::lock_guard<std::mutex> g(f->lock);
        return f->in.empty() ? 0 : 1;
    }

    LineOps* attach(int32_t line)
    {
        FakeLine* self = this;
        return LINE_Register(line, getc, putc, read, write, readable, nullptr,
                             reinterpret_cast<const uint8_t*>(&self), sizeof self);
    }
    std::string take()
    {
        std::lock_guard<std::mutex> g(lock);
        std::string s;
        s.swap(out);
        return s;
    }
    void type(const std::string& s)
    {
        std::lock_guard<std::mutex> g(lock);
        for (char c : s)
            in.push_back(static_cast<uint8_t>(c));
    }
};
