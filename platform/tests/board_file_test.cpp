// Board files: only regular files inside the root are opened, made,
// changed or removed; a link, a device node or a FIFO at a board path, or
// a folder link leading out of the root, is refused without being opened.
#include "platform/board.h"
#include "platform/testing/board_root.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

// Gives each test a fresh board root and, beside it, a host folder with a file named secret. Links
// placed in the root point at that file or folder, and the tests read it back afterwards to see
// whether a board call got out of the root.
class BoardFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kema-outside-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        outside_ = tmpl;
        secret_ = outside_ + "/secret";
        std::ofstream(secret_) << "host file";
        ::mkdir(root_.host("/home").c_str(), 0755);
    }
    void TearDown() override { std::system(("rm -rf " + outside_).c_str()); }

    std::string host_secret() const
    {
        std::ifstream f(secret_);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    // Puts a thing of the given kind at the board path.
    void place(const char* kind, const char* board)
    {
        // What an earlier round left is removed first, since mkfifo, mknod and symlink fail on a
        // name that exists. A link is itself unlinked, not its target.
        std::string p = root_.host(board);
        ::unlink(p.c_str());
        int rc = 0;
        if (!std::strcmp(kind, "fifo"))
            rc = ::mkfifo(p.c_str(), 0666);
        else if (!std::strcmp(kind, "chardev"))
            rc = ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)); // as /dev/null
        else if (!std::strcmp(kind, "link-out"))
            rc = ::symlink(secret_.c_str(), p.c_str());
        else if (!std::strcmp(kind, "link-in"))
            rc = ::symlink("real", p.c_str());
        // A failed ASSERT here returns from place only; the calling test goes on.
        ASSERT_EQ(rc, 0) << kind;
    }

    TempBoardRoot root_;
    std::string outside_, secret_;
};

// Each open is run with a deadline: before the check, a FIFO blocked here.
template <typename F> auto within(F f)
{
    // The future's destructor waits for the thread, so a caller must unblock a stuck open before
    // it drops the future. The callers' lambdas refer to their locals, which must outlive the
    // thread too.
    auto fut = std::async(std::launch::async, f);
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "open blocked";
    return fut;
}

TEST_F(BoardFile, NonRegularFilesAndLinksAtABoardPathAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (device node)";
    // The target of link-in, which names it relative to /home. That link is refused with ELOOP
    // although it stays inside the root.
    root_.write_file("/home/real", "inside");
    struct Case {
        const char* kind;
        int err;
    } cases[] = {{"fifo", EINVAL}, {"chardev", EINVAL}, {"link-out", ELOOP}, {"link-in", ELOOP}};
    // The writing modes matter most: an open that truncated or created before it checked would
    // harm the target, which the contents read at the end would show.
    const int modes[] = {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_CREAT, O_WRONLY | O_APPEND};
    for (const auto& c : cases) {
        for (int flags : modes) {
            place(c.kind, "/home/file");
            auto fut = within([&] {
                errno = 0;
                int fd = plat_open("/home/file", flags | O_CLOEXEC, 0644);
                // errno belongs to the thread that made the call, so it is taken here, inside the
                // lambda, and before close can change it.
                int err = errno;
                if (fd >= 0)
                    ::close(fd);
                return std::make_pair(fd, err);
            });
            // A wait of zero only asks whether the deadline in within has passed; the failure is
            // already recorded there.
            if (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                // Unblock the stuck open so the test can end.
                int w = ::open(root_.host("/home/file").c_str(), O_RDWR | O_NONBLOCK);
                // On Linux an O_RDWR open of a FIFO does not wait and counts as both reader and
                // writer, so it frees an open stuck in either direction. w stays open until that
                // one has returned.
                fut.wait();
                ::close(w);
                continue;
            }
            auto [fd, err] = fut.get();
            EXPECT_LT(fd, 0) << c.kind << " flags " << flags;
            EXPECT_EQ(err, c.err) << c.kind << " flags " << flags;
        }
        for (const char* m : {"r", "w", "a", "r+"}) {
            place(c.kind, "/home/file");
            auto fut = within([&] {
                FILE* f = plat_fopen("/home/file", m);
                if (f)
                    std::fclose(f);
                return f != nullptr;
            });
            if (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                int w = ::open(root_.host("/home/file").c_str(), O_RDWR | O_NONBLOCK);
                fut.wait();
                ::close(w);
                continue;
            }
            EXPECT_FALSE(fut.get()) << c.kind << " " << m;
        }
        // A chmod of the path never reaches what a link points at.
        place(c.kind, "/home/file");
        ::chmod(secret_.c_str(), 0600);
        // The secret was just set to 0600, so a chmod that followed link-out would show below as
        // 0777.
        EXPECT_NE(plat_chmod("/home/file", 0777), 0) << c.kind;
        struct stat st {
        };
        ::stat(secret_.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.kind;
    }
    EXPECT_EQ(host_secret(), "host file");
    EXPECT_EQ(root_.read_file("/home/real"), "inside");
}

TEST_F(BoardFile, AFolderLinkOutOfTheRootLeadsNowhere)
{
    // /home/out is a link to a host folder holding "secret".
    ASSERT_EQ(::symlink(outside_.c_str(), root_.host("/home/out").c_str()), 0);
    errno = 0;
    // Here the link is a folder on the way, not the last name, and the error is EXDEV instead of
    // ELOOP.
    EXPECT_LT(plat_open("/home/out/secret", O_RDONLY), 0);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_LT(plat_open("/home/out/new", O_WRONLY | O_CREAT, 0644), 0);
    EXPECT_EQ(plat_fopen("/home/out/secret", "w"), nullptr);
    EXPECT_NE(plat_unlink("/home/out/secret"), 0);
    // Rename is tried with the outside path as source and then as target. /home/mine exists, so
    // the second refusal cannot come from a missing source.
    EXPECT_NE(plat_rename("/home/out/secret", "/home/stolen"), 0);
    root_.write_file("/home/mine", "m");
    EXPECT_NE(plat_rename("/home/mine", "/home/out/secret"), 0);
    EXPECT_NE(plat_mkdirs("/home/out/sub", 0755), 0);
    struct stat st;
    EXPECT_NE(plat_stat("/home/out/secret", &st), 0);
    // Covers the "w" open, the unlink and both renames at once: a file emptied, removed or
    // replaced would not read back as this text.
    EXPECT_EQ(host_secret(), "host file");
    EXPECT_NE(::access((outside_ + "/new").c_str(), F_OK), 0);
    EXPECT_NE(::access((outside_ + "/sub").c_str(), F_OK), 0);
}

TEST_F(BoardFile, RegularFilesKeepTheirUsualContracts)
{
    // Made, truncated, appended, read, renamed, removed.
    int fd = plat_open("/home/a", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "12345", 5), 5);
    ::close(fd);
    struct stat st {
    };
    ASSERT_EQ(plat_stat("/home/a", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file exists by now, so O_EXCL must fail, and with the errno of the plain system call.
    EXPECT_EQ(plat_open("/home/a", O_WRONLY | O_CREAT | O_EXCL, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    FILE* f = plat_fopen("/home/a", "a");
    ASSERT_NE(f, nullptr);
    std::fputs("67", f);
    std::fclose(f);
    EXPECT_EQ(root_.read_file("/home/a"), "1234567");
    // O_TRUNC empties the seven bytes written so far. O_NONBLOCK is asked for, yet must not remain
    // set on the descriptor returned.
    fd = plat_open("/home/a", O_RDWR | O_TRUNC | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0); // an ordinary descriptor
    ::close(fd);
    EXPECT_EQ(root_.read_file("/home/a"), "");
    EXPECT_EQ(plat_chmod("/home/a", 0644), 0);
    ASSERT_EQ(plat_stat("/home/a", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Neither /etc nor /etc/x is there yet, so the missing parents must be made too. The rename
    // then crosses folders.
    EXPECT_EQ(plat_mkdirs("/etc/x/y", 0755), 0);
    EXPECT_EQ(plat_rename("/home/a", "/etc/x/y/b"), 0);
    EXPECT_EQ(plat_unlink("/etc/x/y/b"), 0);
    EXPECT_NE(plat_stat("/etc/x/y/b", &st), 0);
    // A link inside the root is followed only when asked for.
    root_.write_file("/home/real", "r");
    ASSERT_EQ(::symlink("real", root_.host("/home/ln").c_str()), 0);
    EXPECT_LT(plat_open("/home/ln", O_RDONLY), 0);
    // The last argument, true, asks for links to be followed. The same link was refused by
    // plat_open just above.
    fd = plat_open_file("/home/ln", O_RDONLY, 0, true);
    EXPECT_GE(fd, 0);
    ::close(fd);
    // Following does not lift the bound of the root: a link to the host's secret is still refused.
    ASSERT_EQ(::symlink(secret_.c_str(), root_.host("/home/lout").c_str()), 0);
    EXPECT_LT(plat_open_file("/home/lout", O_RDONLY, 0, true), 0);
}

} // namespace
