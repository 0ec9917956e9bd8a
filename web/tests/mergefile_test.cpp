// File helpers and the web and prompt packs.
#include "web/tests/web_fixture.h"

#include "web/mergefile.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A pack as the readers expect it; size < 0 writes the data's own size.
std::string pack(const Entries& entries, int count = -1, long endSize = -1)
{
    // Layout: a 2-byte count, then for each entry a 2-byte name length, a 4-byte data size, the
    // name and the data, high byte first and without padding. A negative count takes the real
    // number of entries; another value lets the header claim more than follow.
    std::string p;
    int n = count < 0 ? (int)entries.size() : count;
    p += (char)(n >> 8);
    p += (char)n;
    for (const auto& [name, data] : entries) {
        // The stored length covers the 4 size bytes too: "a.htm" has 5 characters and is written
        // as 9.
        uint16_t nl = (uint16_t)(name.size() + 4);
        uint32_t sz = (uint32_t)data.size();
        // Just the size field of an end entry is overridden. Its data still goes in whole, so
        // endSize 0 gives a header that says 0 with 200 bytes behind it.
        if (endSize >= 0 && (name == "zHtmlEnd.dat" || name == "prompt.ver"))
            sz = (uint32_t)endSize;
        p += (char)(nl >> 8);
        p += (char)nl;
        for (int sh = 24; sh >= 0; sh -= 8)
            p += (char)(sz >> sh);
        p += name + data;
    }
    return p;
}

class Packs : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        mkdir(root.host("/tmp").c_str(), 0755);
        // mkdir makes one level at a time, so /home has to come before /home/http, where the web
        // packs are unpacked.
        mkdir(root.host("/home").c_str(), 0755);
        mkdir(root.host("/home/http").c_str(), 0755);
    }
    bool exists(const char* path)
    {
        struct stat st;
        return stat(root.host(path).c_str(), &st) == 0;
    }
    mode_t mode(const char* path)
    {
        // Zeroed so that a path stat cannot find gives mode 0, which then fails a comparison with
        // 0644.
        struct stat st{};
        stat(root.host(path).c_str(), &st);
        return st.st_mode & 07777;
    }
};

TEST_F(Packs, WrittenPackUnpacksToTheSameFiles)
{
    std::string big(40000, 'q');    // more than one copy piece
    root.write_file("/src/a.htm", "<a>");
    root.write_file("/src/big.gif", big);
    root.write_file("/src/empty.css", "");
    // A folder in the source is left out of the pack and does not fail the call.
    mkdir(root.host("/src/subdir").c_str(), 0755);
    ASSERT_EQ(MakeHtmlMergeFile("/src", "/tmp/web.pak", 0), 1);
    ASSERT_EQ(ExtractHtmlPack("/tmp/web.pak"), 1);
    EXPECT_EQ(root.read_file("/home/http/a.htm"), "<a>");
    EXPECT_EQ(root.read_file("/home/http/big.gif"), big);
    EXPECT_EQ(root.read_file("/home/http/empty.css"), "");
    EXPECT_FALSE(exists("/home/http/subdir"));
    EXPECT_TRUE(exists("/tmp/web.pak"));     // the caller removes it
    EXPECT_EQ(mode("/home/http/a.htm"), 0644u);

    // The count covers the listed files only; the end entry follows them
    // (so the reader stops before it).
    std::string p = root.read_file("/tmp/web.pak");
    // Three stands for a.htm, big.gif and empty.css.
    EXPECT_EQ(p.substr(0, 2), std::string("\0\3", 2));
    // The last 118 bytes are the end entry: 2 + 4 header bytes, 12 of name and 100 (0x64) of data.
    // Its length field is 0x10, the 12 characters plus 4. The 29 bytes compared are the header,
    // the name and the first 11 data bytes.
    EXPECT_EQ(p.substr(p.size() - 118, 29), std::string("\0\x10\0\0\0\x64zHtmlEnd.datGS37Q ____\0", 29));
    EXPECT_FALSE(exists("/home/http/zHtmlEnd.dat"));
    EXPECT_EQ(MakeHtmlMergeFile("/nodir", "/tmp/x.pak", 0), 0);
    EXPECT_NE(web_console().find(" MakeHtmlMergeFile open dir [/nodir] error !\r\n"), std::string::npos);
}

TEST_F(Packs, WebPackReader)
{
    // Unlike the writer's packs, the ones below include the end entry in their count, so the
    // reader reaches it. It is then written out as a file and ends the reading with success: with
    // five entries counted and the end entry second, 3.htm must not appear.
    std::string end200(200, 'e');
    // Failing cases list present files too, because entries unpacked before the bad one stay. In
    // the cut case 25 bytes are the count (2), all of c.htm (6 + 5 + 1) and the header and name of
    // d.htm (6 + 5), so none of its 4 data bytes are left.
    struct Case {
        const char* what;
        std::string pack;
        int result;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"empty pack", pack({}), 1, {}, {"/home/http/zHtmlEnd.dat"}},
        {"short count", std::string("\0", 1), 0, {}, {}},
        {"end entry with size 0", pack({{"a.htm", "A"}, {"zHtmlEnd.dat", end200}}, -1, 0), 1,
         {"/home/http/a.htm", "/home/http/zHtmlEnd.dat"}, {}},
        {"end entry second of five",
         pack({{"1.htm", "1"}, {"zHtmlEnd.dat", end200}, {"3.htm", "3"}, {"4.htm", "4"},
               {"5.htm", "5"}}),
         1, {"/home/http/1.htm", "/home/http/zHtmlEnd.dat"}, {"/home/http/3.htm"}},
        {"name with a slash", pack({{"ok.htm", "o"}, {"../x.htm", "x"}}), 0, {"/home/http/ok.htm"},
         {"/home/x.htm"}},
        {"dot dot", pack({{"..", "x"}}), 0, {}, {}},
        {"no end entry", pack({{"b.htm", "B"}}), 1, {"/home/http/b.htm"}, {}},
        {"data cut short", pack({{"c.htm", "C"}, {"d.htm", "DDDD"}}).substr(0, 25), 0,
         {"/home/http/c.htm"}, {"/home/http/d.htm"}},
        {"more entries counted than there are", pack({{"e.htm", "E"}}, 2), 0, {"/home/http/e.htm"},
         {}},
    };
    for (const auto& c : cases) {
        // Each case needs an empty folder, or a file left by the case before could satisfy
        // "present" or break "absent".
        system(("rm -rf " + root.host("/home/http") + " && mkdir -p " + root.host("/home/http"))
                   .c_str());
        root.write_file("/tmp/p.pak", c.pack);
        EXPECT_EQ(ExtractHtmlPack("/tmp/p.pak"), c.result) << c.what;
        for (const auto& f : c.present)
            EXPECT_TRUE(exists(f.c_str())) << c.what << " " << f;
        for (const auto& f : c.absent)
            EXPECT_FALSE(exists(f.c_str())) << c.what << " " << f;
    }
    // The folder is not cleared after the last case, so its e.htm can still be read although that
    // pack failed as a whole.
    EXPECT_EQ(root.read_file("/home/http/e.htm"), "E");
    root.write_file("/tmp/p.pak", pack({{"a.htm", "A"}, {"zHtmlEnd.dat", end200}}, -1, 0));
    ASSERT_EQ(ExtractHtmlPack("/tmp/p.pak"), 1);
    // All 200 bytes must arrive though the size field says 0: the reader does not take the end
    // entry's length from that field.
    EXPECT_EQ(root.read_file("/home/http/zHtmlEnd.dat"), end200);
    EXPECT_EQ(ExtractHtmlPack(nullptr), 0);
    EXPECT_EQ(ExtractHtmlPack("/tmp/none.pak"), 0);
}

TEST_F(Packs, ExistingFilesAreReplacedAndAFailedEntryIsRemoved)
{
    root.write_file("/home/http/1.htm", "old");
    chmod(root.host("/home/http/1.htm").c_str(), 0444);
    mkdir(root.host("/home/http/3.htm").c_str(), 0755);    // cannot be created
    root.write_file("/tmp/p.pak", pack({{"1.htm", "new"}, {"2.htm", "2"}, {"3.htm", "3"}}));
    // The third entry fails the call, but the two before it keep their new content; nothing is
    // rolled back.
    EXPECT_EQ(ExtractHtmlPack("/tmp/p.pak"), 0);
    EXPECT_EQ(root.read_file("/home/http/1.htm"), "new");
    EXPECT_EQ(mode("/home/http/1.htm"), 0644u);
    EXPECT_EQ(root.read_file("/home/http/2.htm"), "2");
}

TEST_F(Packs, PromptPackGoesIntoItsSetAndIsRemoved)
{
    mkdir(root.host("/nand1").c_str(), 0755);
    mkdir(root.host("/nand1/ppt").c_str(), 0755);
    mkdir(root.host("/nand1/ppt/3").c_str(), 0755);
    root.write_file("/tmp/v.pak", pack({{"p1.vsf", "voice"}, {"prompt.ver", std::string(200, 'v')}}));
    // The first argument picks the folder, 3 giving /nand1/ppt/3. ExtractHtmlPack leaves its pack
    // to the caller, while this call deletes it, also when it fails, as set 4 shows below.
    EXPECT_EQ(ExtractPromptPack(3, "/tmp/v.pak"), 1);
    EXPECT_EQ(root.read_file("/nand1/ppt/3/p1.vsf"), "voice");
    EXPECT_FALSE(exists("/tmp/v.pak"));
    std::string con = web_console();
    EXPECT_NE(con.find(" VSF Prompt /nand1/ppt/3/p1.vsf is extracted from merge file \r\n"),
              std::string::npos);
    EXPECT_NE(con.find(" VSF Prompt File Extract Success!\r\n"), std::string::npos);

    root.write_file("/tmp/v.pak", pack({{"p1.vsf", "voice"}}));    // set 4 has no folder
    EXPECT_EQ(ExtractPromptPack(4, "/tmp/v.pak"), 0);
    EXPECT_FALSE(exists("/tmp/v.pak"));
    EXPECT_NE(web_console().find(" VSF Prompt /nand1/ppt/4/p1.vsf open error from merge file \r\n"),
              std::string::npos);

    // An empty file already fails at the 2-byte count, before any entry is looked at.
    root.write_file("/tmp/v.pak", "");
    EXPECT_EQ(ExtractPromptPack(3, "/tmp/v.pak"), 0);
    EXPECT_NE(web_console().find(" VSF Prompt File /tmp/v.pak V File Num Read error!\r\n"),
              std::string::npos);

    root.write_file("/src/x.vsf", "xx");
    // With 1 as the third argument the pack ends in prompt.ver, where 0 gives zHtmlEnd.dat.
    ASSERT_EQ(MakeHtmlMergeFile("/src", "/tmp/v.pak", 1), 1);
    std::string v = root.read_file("/tmp/v.pak");
    // The count, then x.vsf as header, name and data, then the end entry as header, name and 100
    // data bytes: 131 in all.
    EXPECT_EQ(v.size(), 2u + 6 + 5 + 2 + 6 + 10 + 100);
    // The end entry starts at 2 + 6 + 5 + 2 = 15. Its length field 0x0e is the 10 characters of
    // the name plus 4.
    EXPECT_EQ(v.substr(15, 26), std::string("\0\x0e\0\0\0\x64prompt.verGS38Z ____\0", 26));
    EXPECT_EQ(ExtractPromptPack(3, "/tmp/v.pak"), 1);
    EXPECT_EQ(root.read_file("/nand1/ppt/3/x.vsf"), "xx");
}

TEST_F(Packs, FileHelpers)
{
    // The count below is exact, so earlier console text is read off first.
    web_console();
    char buf[16];
    EXPECT_LT(MergeFileRead(-1, sizeof buf, buf), 0);
    std::string con = web_console();
    size_t n = 0;
    // Stepping p by one keeps the same line from being found twice. A single failing read has to
    // print it 51 times.
    for (size_t p = 0; (p = con.find("DeMerge:: MergeFileRead - Read Error \r\n", p)) != std::string::npos; ++p)
        ++n;
    EXPECT_EQ(n, 51u);
    // Length 0 gives 0 even on a bad descriptor; with bytes to write the same descriptor gives a
    // negative result.
    EXPECT_EQ(MergeFileWrite(-1, 0, buf), 0);
    EXPECT_LT(MergeFileWrite(-1, 4, "abcd"), 0);

    root.write_file("/tmp/plain", "x");
    // 0 is the answer for a regular file as well as for a missing path.
    EXPECT_EQ(GetFreeDiskSize("/tmp/plain"), 0u);
    EXPECT_EQ(GetFreeDiskSize("/nowhere"), 0u);
    EXPECT_GT(GetFreeDiskSize("/tmp"), 0u);

    std::string data(50000, 'c');
    root.write_file("/tmp/src.bin", data);
    root.write_file("/tmp/dst.bin", "old and longer than nothing");
    // The last argument 1 removes the source after the copy. The next copy relies on that: its
    // source is gone, so it must return 0.
    EXPECT_EQ(MergeFileCopy("/tmp/src.bin", "/tmp/dst.bin", 1), 1);
    EXPECT_EQ(root.read_file("/tmp/dst.bin"), data);
    EXPECT_FALSE(exists("/tmp/src.bin"));
    EXPECT_EQ(MergeFileCopy("/tmp/src.bin", "/tmp/dst.bin", 0), 0);

    EXPECT_EQ(MergeFileOpen(nullptr, O_RDONLY), -1);
    EXPECT_LT(MergeFileRemove("/tmp/none"), 0);
    // The number in brackets is the errno value, 2 being ENOENT.
    EXPECT_NE(web_console().find(" MergeFileRemove error [2]!\r\n"), std::string::npos);
}

} // namespace
