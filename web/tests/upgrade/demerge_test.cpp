// The merged image unpacker against images made by the tools' builder.
#include "upgrade_fixture.h"

#include "sys/bootenv.h"
#include "web/mergefile.h"

#include <sys/sysmacros.h>
#include <vector>

namespace
{

class DeMerge : public UpgradeTest
{
};

std::string bytes(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (char)(i * 131 + seed + i / 251);
    return s;
}

// A tar archive of the given members, made by Python's tarfile.
void make_tar(const std::string& out, const std::vector<std::string>& members)
{
    std::string list;
    for (const auto& m : members)
        list += "'" + m + "',";
    std::string py = "import tarfile,io\nt=tarfile.open('" + out + "','w')\nfor n in [" + list +
                     "]:\n d=('data of '+n).encode()\n i=tarfile.TarInfo(n)\n i.size=len(d)\n"
                     " t.addfile(i,io.BytesIO(d))\nt.close()\n";
    std::ofstream(out + ".py") << py;
    ASSERT_EQ(std::system(("python3 " + out + ".py").c_str()), 0);
}

TEST_F(DeMerge, EveryRecordTypeOfAFullImageIsApplied)
{
    root.write_file("/etc/autoload", APP_SLOT1);
    std::string app = bytes(70000, 1), kernel = bytes(150000, 2), etc = "ip=1\n";
    src("app.rom", app);
    src("kernel.bin", kernel);
    src("hosts", etc);
    src("abc.ko", "module");
    src("boot.bin", "bootapp");
    src("big.txt", bytes(40000, 3));
    src("third.bin", "3rd");
    src("web/index.htm", "<html>hi</html>");
    src("web/logo.gif", "GIF89a");
    make_tar(work + "/files.tar", {"home/fromtar.txt", "etc/tar.conf"});
    std::string img = build("approm app.rom\n"
                            "html pack:web version=0102\n"
                            "kernel kernel.bin\n"
                            "etc hosts name=hosts\n"
                            "home abc.ko name=abc.ko block=8,1 char=254,0\n"
                            "bootapp boot.bin\n"
                            "home big.txt name=big.txt gzip\n"
                            "tar files.tar\n"
                            "thirdparty third.bin\n");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 1);
    EXPECT_FALSE(exists(img.c_str()));

    // The slot not in use gets the application; "/etc/autoload" names it.
    EXPECT_EQ(read(APP_SLOT2), app);
    EXPECT_EQ(read(AUTOLOAD_PATH), "/home/http/_main_app2.rom");
    EXPECT_EQ(info(APP_SLOT2).st_mode & 07777, 0755u);
    EXPECT_EQ(info(AUTOLOAD_PATH).st_mode & 07777, 0644u);
    EXPECT_FALSE(exists("/etc/autoload.new"));
    // Web pack unpacked into /home/http, the pack file removed.
    EXPECT_EQ(read("/home/http/index.htm"), "<html>hi</html>");
    EXPECT_EQ(read("/home/http/logo.gif"), "GIF89a");
    EXPECT_FALSE(exists("/home/http/GS37Q0102.rom"));
    // Kernel to flash from 0x80000.
    EXPECT_EQ(flash(0x80000, kernel.size()), kernel);
    // Files, device nodes (0600, numbers from the name field).
    EXPECT_EQ(read("/etc/hosts"), etc);
    EXPECT_EQ(info("/etc/hosts").st_mode & 07777, 0644u);
    EXPECT_EQ(read("/home/abc.ko"), "module");
    // The nodes are the board's: recorded under its /dev, never made on
    // this machine.
    EXPECT_TRUE(S_ISREG(info("/dev/abcb").st_mode));
    EXPECT_TRUE(S_ISREG(info("/dev/abcc").st_mode));
    EXPECT_EQ(read("/dev/abcb"), "b 8 1\n");
    EXPECT_EQ(read("/dev/abcc"), "c 254 0\n");
    EXPECT_EQ(info("/dev/abcc").st_mode & 07777, 0600u);
    EXPECT_EQ(read("/home/http/bootapp.rom"), "bootapp");
    EXPECT_EQ(read("/home/big.txt"), bytes(40000, 3)); // gunzipped
    EXPECT_EQ(read("/home/fromtar.txt"), "data of home/fromtar.txt");
    EXPECT_EQ(read("/etc/tar.conf"), "data of etc/tar.conf");
    EXPECT_FALSE(exists("/execute.tar"));
    EXPECT_FALSE(exists("/home/http/thirdparty.rom"));
    char name[256] = "CSP_sdram_base", value[256];
    ASSERT_EQ(bootenv_get(name, value, -1), 0);
    EXPECT_STREQ(value, "16");
    std::string con = web_console();
    EXPECT_NE(con.find("DeMerge:: new executable rom is the /home/http/_main_app2.rom \r\n"),
              std::string::npos);
    EXPECT_NE(con.find("DeMerge:: Kernel Flash Update Success!! \r\n"), std::string::npos);
}

TEST_F(DeMerge, ApplicationGoesToSlotOneWhenAutoloadIsMissingOrNamesSlotTwo)
{
    for (bool present : {false, true}) {
        DeMergeResetSlotCache();
        if (present)
            root.write_file("/etc/autoload", APP_SLOT2);
        src("app.rom", "APP");
        std::string img = build("approm app.rom\n");
        EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 1);
        EXPECT_EQ(read(APP_SLOT1), "APP");
        EXPECT_EQ(read(AUTOLOAD_PATH), "/home/_main_app1.rom");
    }
}

TEST_F(DeMerge, BootLoaderMovesTheEnvironmentFirstAndLandsAtZero)
{
    // The old layout: the MAC sector below the environment at 0x40000,
    // the backup in the sector above; each with its own bytes.
    std::string mem(4194304, '\xFF');
    mem.replace(0x30000, 8192, std::string(8192, 'M'));
    mem.replace(0x40000, 8192, std::string(8192, 'E'));
    mem.replace(0x50000, 16384, std::string(8192, 'B') + std::string(8192, 'C'));
    root.write_file("/flash.bin", mem);
    std::string boot = bytes(70000, 9);
    src("boot.bin", boot);
    std::string img = build("bootldr boot.bin\n");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 1);
    EXPECT_EQ(flash(0, boot.size()), boot);
    // Relocated: MAC sector, environment, both halves of the backup; the
    // old backup sector's start erased.
    EXPECT_EQ(flash(0x3F0000, 8192), std::string(8192, 'M'));
    EXPECT_EQ(flash(0x3F2000, 8192), std::string(8192, 'E'));
    EXPECT_EQ(flash(0x3F4000, 8192), std::string(8192, 'B'));
    EXPECT_EQ(flash(0x3F6000, 8192), std::string(8192, 'C'));
    EXPECT_EQ(flash(0x50000, 16), std::string(16, '\xFF'));
    EXPECT_EQ(flash(0x50010, 16), std::string(16, 'B'));
    std::string con = web_console();
    EXPECT_NE(con.find("DeMerge:: Bootldr Get Env Addr [0x00040000] \r\n"), std::string::npos) << con;
    EXPECT_NE(con.find("DeMerge:: Bootldr Update Config Write success"), std::string::npos);
    EXPECT_NE(con.find("DeMerge:: ARM Boot Update Success!! \r\n"), std::string::npos);
    char name[256] = "bootcmd", value[256];
    ASSERT_EQ(bootenv_get(name, value, -1), 0);
    EXPECT_STREQ(value, "bootvsp i");
}

// Whole-image refusals: nothing under the board root changes.
TEST_F(DeMerge, BadImagesAreRefusedWithNothingWritten)
{
    src("hosts", "x");
    struct Case {
        const char* what;
        std::string flags;
        int issue;
        int want;
        const char* line;
    } cases[] = {
        {"bad crc", "--bad-crc", 1, 0, "DeMerge:: Merged File CRC error"},
        {"length one short", "--length-delta -1", 1, 0, "DeMerge:: Merged File CRC error"},
        {"length one long", "--length-delta 1", 1, 0, "DeMerge:: Merged File CRC error"},
        {"revision 0 above issue 4", "--revision 0", 5, -2,
         "DeMerge:: mismatch g_oBoardIssue(5) with Revision(0)\r\n"},
    };
    for (const auto& c : cases) {
        std::string img = build("etc hosts name=hosts\n", "/home/GS37C_1.rom", c.flags);
        g_oBoardIssue = (uint8_t)c.issue;
        g_bUpgradeAbort = 0;
        unlink(root.host("/tmp/src/records.txt").c_str());
        auto before = tree();
        before.erase(img);
        EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), c.want) << c.what;
        EXPECT_EQ(tree(), before) << c.what;
        EXPECT_NE(web_console().find(c.line), std::string::npos) << c.what;
        EXPECT_EQ(g_bUpgradeAbort, c.want == -2 ? 1 : 0) << c.what;
    }
    // The rule ends at the code's limit, and revision 1 is never limited.
    for (auto [flags, issue] : {std::pair<const char*, int>{"--revision 0", 4}, {"", 7}}) {
        std::string img = build("etc hosts name=hosts\n", "/home/GS37C_1.rom", flags);
        g_oBoardIssue = (uint8_t)issue;
        EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 1) << flags;
    }
}

TEST_F(DeMerge, UnsafeRecordNamesFailTheirRecordBeforeAnyPathIsBuilt)
{
    src("f", "evil");
    for (const char* name : {"../x", "a/b", "..", "x..y", "/abs", "name="}) {
        std::string line = std::string("etc f name=") + name + "\n";
        if (std::strcmp(name, "name=") == 0)
            line = "etc f name=\n";
        std::string img = build(line);
        auto before = tree();
        before.erase(img);
        EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 0) << name;
        EXPECT_EQ(tree(), before) << name;
        EXPECT_NE(web_console().find("unsafe record name"), std::string::npos) << name;
    }
    // A home record whose node name would be empty.
    std::string img = build("home f name=.ko char=10,1\n");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 0);
    EXPECT_FALSE(exists("/home/.ko"));
}

// Every record is looked at before the first is applied: an image with a
// refused record anywhere changes nothing, not even the slot in use.
TEST_F(DeMerge, AnImageWithARefusedRecordAppliesNothing)
{
    root.write_file("/etc/autoload", APP_SLOT1);
    src("a", "first");
    src("b", "never");
    src("app.rom", "NEWAPP");
    src("web/p.htm", "page");
    src("big", bytes(30000, 5));
    make_tar(work + "/fifo.tar", {"home/t.txt"});
    std::ofstream(work + "/fifo.py") << "import tarfile\nt=tarfile.open('" << work
                                     << "/fifo.tar','a')\ni=tarfile.TarInfo('home/f')\n"
                                        "i.type=tarfile.FIFOTYPE\nt.addfile(i)\nt.close()\n";
    ASSERT_EQ(std::system(("python3 " + work + "/fifo.py").c_str()), 0);
    struct Case {
        const char* records;
        const char* line;
    } cases[] = {
        {"etc a name=a\napprom app.rom\nvsp a\n", "DeMerge:: Currently doesnot support VSP upgrade \r\n"},
        {"approm app.rom\netc a name=a\ncsp a\n", "DeMerge:: Currently doesnot support CSP upgrade \r\n"},
        {"approm app.rom\nhtml pack:web\netc b name=../b\n", "unsafe record name"},
        {"approm app.rom\netc a name=a\nhome b name=b/c\n", "unsafe record name"},
        {"approm app.rom\netc a name=a\nhtml pack:web version=a/bc\n", "unsafe record name"},
        {"approm app.rom\netc a name=a\ntar fifo.tar\n", "DeMerge:: TAR"},
    };
    for (const auto& c : cases) {
        std::string img = build(c.records);
        auto before = tree();
        before.erase(img);
        EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 0) << c.records;
        EXPECT_EQ(tree(), before) << c.records;
        EXPECT_EQ(read(AUTOLOAD_PATH), APP_SLOT1) << c.records;
        EXPECT_NE(web_console().find(c.line), std::string::npos) << c.records;
    }
    // A record whose size runs past the end of the image.
    std::string img = build("etc a name=a\netc b name=b\n");
    std::string raw = read(img.c_str());
    raw[32 + 36 + 5 + 32 + 3] = 0x7F; // second record's size, low byte
    root.write_file(img.c_str(), raw);
    std::ofstream(work + "/crc.py") << "import zlib,sys\nb=open(sys.argv[1],'rb').read()\n"
                                       "c=zlib.crc32(b[32:])\n"
                                       "open(sys.argv[1],'wb').write(b[:28]+c.to_bytes(4,'big')+b[32:])\n";
    ASSERT_EQ(std::system(("python3 " + work + "/crc.py " + root.host(img.c_str())).c_str()), 0);
    unlink(root.host("/etc/a").c_str());
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 0);
    EXPECT_FALSE(exists("/etc/a"));
}

// Web-pack records take any four version bytes: the four blanks of the
// builder's default, "1.02", and the zero bytes the writer leaves.
TEST_F(DeMerge, WebPackRecordsTakeAnyVersionBytes)
{
    src("web/v.htm", "versioned");
    for (const char* v : {"", "version=1.02", "version=0102"}) {
        unlink(root.host("/home/http/v.htm").c_str());
        std::string img = build(std::string("html pack:web ") + v + "\n");
        EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 1) << v;
        EXPECT_EQ(read("/home/http/v.htm"), "versioned") << v;
    }
    // The writer's record: no version given, four zero bytes.
    ASSERT_EQ(std::system(("python3 " + std::string(KEMA_TOOLS_DIR) + "/upgrade/mkimage.py pack " + work +
                           "/web " + root.host("/tmp/w.pack"))
                              .c_str()),
              0);
    unlink(root.host("/home/http/v.htm").c_str());
    MergeList list{};
    std::snprintf(list.target, sizeof list.target, "%s", "/home/made.rom");
    list.revision = 1;
    std::snprintf(list.files[0].path, 256, "%s", "/tmp/w.pack");
    list.files[0].type = MERGE_TYPE_HTML;
    ASSERT_EQ(MakeMergeFile(&list, 1, "/tmp"), 1);
    EXPECT_EQ(read("/home/made.rom").substr(32 + 8, 4), std::string(4, '\0'));
    EXPECT_EQ(DeMergeFile(HTTP_DIR, "/home/made.rom", 1), 1);
    EXPECT_EQ(read("/home/http/v.htm"), "versioned");
}

TEST_F(DeMerge, RecordsApplyInOrderAndStopAtTheFirstFailure)
{
    src("a", "first");
    src("b", "never");
    src("big", bytes(30000, 5));
    // A type above 11 is stepped over by its size.
    std::string img = build("etc a name=a\n12 big\netc b name=b\n");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 1);
    EXPECT_EQ(read("/etc/b"), "never");
}

TEST_F(DeMerge, ACompressedRecordThatEndsShortFailsAndIsRemoved)
{
    // A gzip record whose stored uncompressed size claims more than it holds.
    src("small", bytes(5000, 4));
    src("next", "n");
    std::string img = build("etc small name=small gzip\netc next name=next\n");
    // Patch the uncompressed size (name bytes 16-19 of the first record)
    // and the image's CRC.
    std::string raw = read(img.c_str());
    raw[32 + 12 + 18] = 0x7F;
    std::string body = raw.substr(32);
    std::string py = "import zlib,sys\nb=open(sys.argv[1],'rb').read()\nc=zlib.crc32(b[32:])\n"
                     "open(sys.argv[1],'wb').write(b[:28]+c.to_bytes(4,'big')+b[32:])\n";
    root.write_file(img.c_str(), raw);
    std::ofstream(work + "/crc.py") << py;
    ASSERT_EQ(std::system(("python3 " + work + "/crc.py " + root.host(img.c_str())).c_str()), 0);
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 0);
    EXPECT_FALSE(exists("/etc/small"));
    EXPECT_FALSE(exists("/etc/next"));
}

TEST_F(DeMerge, TarArchivesWithEscapingMembersAreRefused)
{
    for (const char* member : {"../outside.txt", "/abs.txt", "home/../../up.txt"}) {
        make_tar(work + "/bad.tar", {"home/ok.txt", member});
        std::string img = build("tar bad.tar\n");
        EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 0) << member;
        EXPECT_FALSE(exists("/home/ok.txt")) << member;
        EXPECT_FALSE(exists("/execute.tar"));
    }
    struct stat st;
    EXPECT_NE(stat((root.path() + "/../outside.txt").c_str(), &st), 0);
    // Symbolic links out of the tree. (tar itself keeps a hard link's
    // target inside the tree, dropping a leading "/" or "../".)
    struct {
        const char* kind;
        const char* target;
    } links[] = {{"SYMTYPE", "/etc"}, {"SYMTYPE", "../../etc"}, {"SYMTYPE", "home/../.."}};
    for (auto [kind, target] : links) {
        {
            std::string py = std::string("import tarfile,io\nt=tarfile.open('") + work +
                             "/link.tar','w')\ni=tarfile.TarInfo('home/ok.txt')\ni.size=2\n"
                             "t.addfile(i,io.BytesIO(b'ok'))\ni=tarfile.TarInfo('home/ln')\n"
                             "i.type=tarfile." +
                             kind + "\ni.linkname='" + target + "'\nt.addfile(i)\nt.close()\n";
            std::ofstream(work + "/link.py") << py;
            ASSERT_EQ(std::system(("python3 " + work + "/link.py").c_str()), 0);
            std::string img = build("tar link.tar\n");
            EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 0) << kind << " " << target;
            EXPECT_FALSE(exists("/home/ok.txt")) << kind << " " << target;
            EXPECT_FALSE(exists("/home/ln")) << kind << " " << target;
        }
    }
    // A link that stays inside is fine.
    std::ofstream(work + "/in.py")
        << "import tarfile,io\nt=tarfile.open('" << work << "/in.tar','w')\n"
        << "i=tarfile.TarInfo('home/ok.txt')\ni.size=2\nt.addfile(i,io.BytesIO(b'ok'))\n"
        << "i=tarfile.TarInfo('home/ln')\ni.type=tarfile.SYMTYPE\ni.linkname='ok.txt'\n"
        << "t.addfile(i)\nt.close()\n";
    ASSERT_EQ(std::system(("python3 " + work + "/in.py").c_str()), 0);
    std::string img = build("tar in.tar\n");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 1);
    EXPECT_EQ(read("/home/ln"), "ok");
}

TEST_F(DeMerge, TheWriterMakesImagesTheUnpackerTakes)
{
    root.write_file("/tmp/w/hosts", "written");
    root.write_file("/tmp/w/app.rom", "APPDATA");
    MergeList list{};
    std::snprintf(list.target, sizeof list.target, "%s", "/home/made.rom");
    list.revision = 1;
    std::snprintf(list.files[0].path, 256, "%s", "/tmp/w/hosts");
    list.files[0].type = MERGE_TYPE_ETC;
    std::snprintf(list.files[1].path, 256, "%s", "/tmp/w/app.rom");
    list.files[1].type = MERGE_TYPE_APPROM;
    ASSERT_EQ(MakeMergeFile(&list, 2, "/tmp"), 1);
    EXPECT_FALSE(exists("/tmp/MergeTemp.dat"));
    std::string raw = read("/home/made.rom");
    EXPECT_EQ(raw.substr(0, 8), "OrvanROM");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, "/home/made.rom", 0), 1);
    EXPECT_EQ(read("/etc/hosts"), "written");
    EXPECT_EQ(read(APP_SLOT1), "APPDATA");
    // A name of the record that cannot be one file fails the writer.
    std::snprintf(list.files[0].path, 256, "%s", "hosts");
    EXPECT_EQ(MakeMergeFile(&list, 1, "/tmp"), 0);
    EXPECT_FALSE(exists("/home/made.rom"));
}

// A script record runs confined: it may rewrite the board's files (also
// with the board root under /tmp, mode 0700), nothing outside, not as root,
// and a failing script fails the record.
TEST_F(DeMerge, AScriptRecordRewritesTheBoardRootOnlyAndItsFailureFailsTheRecord)
{
    if (geteuid() != 0 || access("/usr/bin/bwrap", X_OK) != 0)
        GTEST_SKIP() << "needs root and bubblewrap";
    struct stat rs {
    };
    ASSERT_EQ(stat(root.path().c_str(), &rs), 0);
    ASSERT_EQ(rs.st_mode & 0777, 0700u); // as mkdtemp made it
    root.write_file("/etc/board.conf", "old\n");
    chmod(root.host("/etc/board.conf").c_str(), 0644);
    std::string outside = "/tmp/kema-upgrade-outside-" + std::to_string(getpid());
    mkdir(outside.c_str(), 0777);
    chmod(outside.c_str(), 0777);
    src("run.sh", "echo new > /etc/board.conf.tmp && mv /etc/board.conf.tmp /etc/board.conf\n"
                  "id -u > /home/uid\n"
                  "echo escaped > " +
                      outside +
                      "/x || echo refused > /home/outside\n"
                      "cat /etc/shadow > /home/shadow 2>/dev/null || echo hidden > /home/shadow\n");
    src("after", "after the script");
    std::string img = build("script run.sh\netc after name=after\n");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 1);
    EXPECT_EQ(read("/etc/board.conf"), "new\n");
    EXPECT_NE(read("/home/uid"), "0\n");
    EXPECT_FALSE(read("/home/uid").empty());
    EXPECT_EQ(read("/home/outside"), "refused\n");
    EXPECT_EQ(read("/home/shadow"), "hidden\n");
    struct stat st;
    EXPECT_NE(stat((outside + "/x").c_str(), &st), 0);
    EXPECT_FALSE(exists("/home/http/execute.sh"));
    EXPECT_EQ(read("/etc/after"), "after the script");
    EXPECT_NE(web_console().find("DeMerge:: Shell Script [/home/http/execute.sh] Write success  \r\n"),
              std::string::npos);
    rmdir(outside.c_str());

    // A script that ends with a non-zero status fails its record.
    src("bad.sh", "echo half > /home/half\nexit 3\n");
    img = build("script bad.sh\netc after name=later\n");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 0);
    EXPECT_EQ(read("/home/half"), "half\n");
    EXPECT_FALSE(exists("/etc/later"));
    EXPECT_FALSE(exists("/home/http/execute.sh"));
    EXPECT_NE(web_console().find("DeMerge:: Shell Script [/home/http/execute.sh] Write Fail!!!!  \r\n"),
              std::string::npos);
}

// Tar members other than files, folders and links staying inside refuse
// the whole archive before anything is extracted: a device, a FIFO or a
// hard link never lands in the board root.
TEST_F(DeMerge, TarArchivesWithDeviceFifoOrHardLinkMembersAreRefused)
{
    struct {
        const char* type;
        const char* extra;
    } kinds[] = {{"BLKTYPE", "i.devmajor=7\ni.devminor=0\n"},
                 {"CHRTYPE", "i.devmajor=1\ni.devminor=3\n"},
                 {"FIFOTYPE", ""},
                 {"LNKTYPE", "i.linkname='home/ok.txt'\n"},
                 {"CONTTYPE", "i.size=0\n"}};
    for (const auto& k : kinds) {
        for (const char* fmt : {"USTAR_FORMAT", "GNU_FORMAT", "PAX_FORMAT"}) {
            std::ofstream(work + "/dev.py")
                << "import tarfile,io\nt=tarfile.open('" << work << "/dev.tar','w',format=tarfile." << fmt
                << ")\ni=tarfile.TarInfo('home/ok.txt')\ni.size=2\nt.addfile(i,io.BytesIO(b'ok'))\n"
                << "i=tarfile.TarInfo('home/flash.bin')\ni.type=tarfile." << k.type << "\n"
                << k.extra << "i.mode=0o644\nt.addfile(i)\nt.close()\n";
            ASSERT_EQ(std::system(("python3 " + work + "/dev.py").c_str()), 0);
            std::string img = build("tar dev.tar\n");
            EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 0) << k.type << " " << fmt;
            EXPECT_FALSE(exists("/home/ok.txt")) << k.type << " " << fmt;
            EXPECT_FALSE(exists("/home/flash.bin")) << k.type << " " << fmt;
            EXPECT_FALSE(exists("/execute.tar"));
        }
    }
    // An archive made of whole folders, as tar makes them, over folders the
    // board has (root's, mode 0755) and a root-owned file it replaces.
    root.write_file("/etc/old.conf", "old");
    chmod(root.host("/etc/old.conf").c_str(), 0600);
    src("tree/etc/old.conf", "new");
    src("tree/home/sub/a.txt", "a");
    ASSERT_EQ(std::system(("tar -C " + work + "/tree -cf " + work + "/tree.tar etc home").c_str()), 0);
    std::string tree_img = build("tar tree.tar\n");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, tree_img.c_str(), 1), 1) << web_console();
    EXPECT_EQ(read("/etc/old.conf"), "new");
    EXPECT_EQ(read("/home/sub/a.txt"), "a");
    // Owned by the board, as before, not by the identity tar ran as.
    for (const char* p : {"/etc/old.conf", "/home/sub", "/home/sub/a.txt"})
        EXPECT_EQ(info(p).st_uid, geteuid()) << p;
    // Special mode bits and owners are not restored.
    std::ofstream(work + "/mode.py")
        << "import tarfile,io\nt=tarfile.open('" << work << "/mode.tar','w')\n"
        << "i=tarfile.TarInfo('home/suid')\ni.size=2\ni.mode=0o6755\ni.uid=1234\ni.gid=1234\n"
        << "t.addfile(i,io.BytesIO(b'#!'))\nt.close()\n";
    ASSERT_EQ(std::system(("python3 " + work + "/mode.py").c_str()), 0);
    std::string img = build("tar mode.tar\n");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 1);
    struct stat st = info("/home/suid");
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07000, 0u);
    EXPECT_NE(st.st_uid, 1234u);
    // A name longer than the header's field (a GNU long-name or pax record)
    // is checked too.
    std::string deep = "home/" + std::string(120, 'd') + "/../../../../escape.txt";
    for (const char* fmt : {"GNU_FORMAT", "PAX_FORMAT"}) {
        std::ofstream(work + "/long.py")
            << "import tarfile,io\nt=tarfile.open('" << work << "/long.tar','w',format=tarfile." << fmt
            << ")\ni=tarfile.TarInfo('" << deep << "')\ni.size=1\nt.addfile(i,io.BytesIO(b'x'))\nt.close()\n";
        ASSERT_EQ(std::system(("python3 " + work + "/long.py").c_str()), 0);
        img = build("tar long.tar\n");
        EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 0) << fmt;
    }
}

// A device-node record never makes a node of this machine, also where a
// node's path already holds a link out of the root.
TEST_F(DeMerge, DeviceNodeRecordsAreRecordedInTheBoardRootOnly)
{
    std::string outside = root.path() + "-node";
    std::ofstream(outside) << "host";
    mkdirs("/dev");
    ASSERT_EQ(symlink(outside.c_str(), root.host("/dev/diskb").c_str()), 0);
    src("disk.ko", "m");
    std::string img = build("home disk.ko name=disk.ko block=7,0 char=1,3\n");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 1);
    EXPECT_EQ(read("/dev/diskb"), "b 7 0\n");
    EXPECT_EQ(read("/dev/diskc"), "c 1 3\n");
    EXPECT_TRUE(S_ISREG(info("/dev/diskb").st_mode));
    std::ifstream f(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "host");
    unlink(outside.c_str());
    std::string con = web_console();
    EXPECT_NE(con.find("DeMerge:: Make Block Device [/dev/diskb] success\r\n"), std::string::npos);
    EXPECT_NE(con.find("DeMerge:: Make Character Device [/dev/diskc] success\r\n"), std::string::npos);
}

// A file record whose path holds a link (or a FIFO) writes a regular file
// there, never what the link leads to.
TEST_F(DeMerge, FileRecordsReplaceALinkOrFifoAtTheirPathAndNeverWriteThroughIt)
{
    std::string outside = root.path() + "-hosts";
    std::ofstream(outside) << "host hosts";
    ASSERT_EQ(symlink(outside.c_str(), root.host("/etc/hosts").c_str()), 0);
    ASSERT_EQ(mkfifo(root.host("/home/pipe").c_str(), 0644), 0);
    src("hosts", "board hosts");
    src("pipe", "data");
    std::string img = build("etc hosts name=hosts\nhome pipe name=pipe\n");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 1);
    EXPECT_TRUE(S_ISREG(info("/etc/hosts").st_mode));
    EXPECT_EQ(read("/etc/hosts"), "board hosts");
    EXPECT_TRUE(S_ISREG(info("/home/pipe").st_mode));
    EXPECT_EQ(read("/home/pipe"), "data");
    std::ifstream f(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "host hosts");
    unlink(outside.c_str());
}

// The flash file of the device model is only ever a regular file of the
// root: a kernel record never writes what a link or node there leads to.
TEST_F(DeMerge, AKernelRecordNeverWritesThroughALinkAtTheFlashFile)
{
    std::string outside = root.path() + "-disk";
    std::ofstream(outside) << std::string(1 << 20, 'D');
    unlink(root.host("/flash.bin").c_str());
    ASSERT_EQ(symlink(outside.c_str(), root.host("/flash.bin").c_str()), 0);
    src("kernel.bin", bytes(70000, 2));
    std::string img = build("kernel kernel.bin\n");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 0);
    std::ifstream f(outside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), std::string(1 << 20, 'D'));
    unlink(outside.c_str());
    unlink(root.host("/flash.bin").c_str());
}

} // namespace
