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
    if (geteuid() == 0) {
        struct stat b = info("/dev/abcb"), c = info("/dev/abcc");
        EXPECT_TRUE(S_ISBLK(b.st_mode));
        EXPECT_EQ(b.st_mode & 07777, 0600u);
        EXPECT_EQ(major(b.st_rdev), 8u);
        EXPECT_EQ(minor(b.st_rdev), 1u);
        EXPECT_TRUE(S_ISCHR(c.st_mode));
        EXPECT_EQ(c.st_mode & 07777, 0600u);
        EXPECT_EQ(major(c.st_rdev), 254u);
        EXPECT_EQ(minor(c.st_rdev), 0u);
    }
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
    EXPECT_NE(con.find("DeMerge:: Bootldr Get Env Addr [0x00040000] \r\n"), std::string::npos);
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

TEST_F(DeMerge, RecordsApplyInOrderAndStopAtTheFirstFailure)
{
    src("a", "first");
    src("b", "never");
    src("big", bytes(30000, 5));
    struct Case {
        const char* records;
        const char* line;
    } cases[] = {
        {"etc a name=a\nvsp a\netc b name=b\n", "DeMerge:: Currently doesnot support VSP upgrade \r\n"},
        {"etc a name=a\ncsp a\netc b name=b\n", "DeMerge:: Currently doesnot support CSP upgrade \r\n"},
    };
    for (const auto& c : cases) {
        unlink(root.host("/etc/a").c_str());
        std::string img = build(c.records);
        EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 0) << c.records;
        EXPECT_EQ(read("/etc/a"), "first");
        EXPECT_FALSE(exists("/etc/b"));
        EXPECT_NE(web_console().find(c.line), std::string::npos) << c.records;
    }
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

TEST_F(DeMerge, AScriptRecordRunsConfinedToTheBoardAndNotAsRoot)
{
    if (geteuid() != 0 || access("/usr/bin/bwrap", X_OK) != 0)
        GTEST_SKIP() << "needs root and bubblewrap";
    chmod(root.path().c_str(), 0755);
    mkdirs("/home/drop");
    chmod(root.host("/home/drop").c_str(), 0777);
    std::string outside = "/tmp/kema-upgrade-outside-" + std::to_string(getpid());
    mkdir(outside.c_str(), 0777);
    chmod(outside.c_str(), 0777);
    src("run.sh", "id -u > home/drop/uid\n"
                  "echo inside > home/drop/made\n"
                  "echo escaped > " +
                      outside + "/x || echo refused > home/drop/outside\n");
    src("after", "after the script");
    std::string img = build("script run.sh\netc after name=after\n");
    EXPECT_EQ(DeMergeFile(HTTP_DIR, img.c_str(), 1), 1);
    EXPECT_EQ(read("/home/drop/made"), "inside\n");
    EXPECT_NE(read("/home/drop/uid"), "0\n");
    EXPECT_FALSE(read("/home/drop/uid").empty());
    EXPECT_EQ(read("/home/drop/outside"), "refused\n");
    struct stat st;
    EXPECT_NE(stat((outside + "/x").c_str(), &st), 0);
    EXPECT_FALSE(exists("/home/http/execute.sh"));
    EXPECT_EQ(read("/etc/after"), "after the script");
    EXPECT_NE(web_console().find("DeMerge:: Shell Script [/home/http/execute.sh] Write success  \r\n"),
              std::string::npos);
    rmdir(outside.c_str());
}

} // namespace
