// Shared pieces of the upgrade tests: the web tests' fixture with the
// board's folders and a small flash, and merged images built by the tools'
// Python builder from a folder.
#pragma once

#include "gateway/board.h"
#include "gateway/linehw.h"
#include "platform/devmodel.h"
#include "platform/testing/board_root.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "web/demerge.h"
#include "web/tests/web_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KEMA_TOOLS_DIR
#error KEMA_TOOLS_DIR must name the tools folder
#endif

// The upgrade tests' console holds a whole image's messages.
constexpr int kUpgConsoleSize = 256 * 1024;

class UpgradeTest : public WebBaseTest
{
protected:
    UpgradeTest() : WebBaseTest(kUpgConsoleSize) {}
    void SetUp() override
    {
        WebBaseTest::SetUp();
        for (const char* d : {"/home", "/home/http", "/etc", "/dev", "/tmp", "/nand1/ppt/3"})
            mkdirs(d);
        std::strcpy(g_acImageCode, "37C");
        g_oBoardIssue = 1;
        g_bUpgradeAbort = 0;
        DeMergeResetSlotCache();
        devmodel_set("flash_size", "4194304");
        devmodel_set("flash_sector", "65536");
        work = root.host("/tmp") + "/src";
        mkdir(work.c_str(), 0755);
    }

    void mkdirs(const char* board)
    {
        std::string p = root.host(board);
        for (size_t i = 1; i <= p.size(); ++i)
            if (i == p.size() || p[i] == '/')
                mkdir(p.substr(0, i).c_str(), 0755);
    }

    // A source file of the image folder.
    void src(const std::string& name, const std::string& content)
    {
        std::string p = work + "/" + name;
        size_t slash = p.rfind('/');
        std::string dir = p.substr(0, slash);
        for (size_t i = 1; i <= dir.size(); ++i)
            if (i == dir.size() || dir[i] == '/')
                mkdir(dir.substr(0, i).c_str(), 0755);
        std::ofstream(p, std::ios::binary) << content;
    }

    // Builds an image from records.txt lines into a board path.
    std::string build(const std::string& records, const char* board = "/home/GS37C_1.rom",
                      const std::string& flags = "")
    {
        src("records.txt", records);
        std::string cmd = std::string("python3 ") + KEMA_TOOLS_DIR + "/upgrade/mkimage.py image " + work +
                          " " + root.host(board) + " " + flags;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return board;
    }

    std::string read(const char* board) const { return root.read_file(board); }
    bool exists(const char* board) const
    {
        struct stat st;
        return lstat(root.host(board).c_str(), &st) == 0;
    }
    struct stat info(const char* board) const
    {
        struct stat st {
        };
        lstat(root.host(board).c_str(), &st);
        return st;
    }
    std::string flash(uint32_t at, size_t n) const
    {
        std::ifstream f(root.host("/flash.bin"), std::ios::binary);
        f.seekg(at);
        std::string s(n, '\0');
        f.read(s.data(), (std::streamsize)n);
        return s;
    }

    // Every path under the root but the scratch folder, with its size.
    std::map<std::string, long> tree() const
    {
        std::map<std::string, long> out;
        walk(root.path(), "", &out);
        return out;
    }
    static void walk(const std::string& base, const std::string& rel, std::map<std::string, long>* out)
    {
        DIR* d = opendir((base + rel).c_str());
        if (!d)
            return;
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == ".." || (rel.empty() && (n == "tmp" || n == "devmodel.sock")))
                continue;
            std::string r = rel + "/" + n;
            struct stat st;
            lstat((base + r).c_str(), &st);
            (*out)[r] = S_ISDIR(st.st_mode) ? -1 : (long)st.st_size;
            if (S_ISDIR(st.st_mode))
                walk(base, r, out);
        }
        closedir(d);
    }

    std::string work;
};
