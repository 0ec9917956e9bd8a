// kema-webpack: builds the hosted board's web pack from a folder of pages,
// and installs a pack into a board root's "/home/http" with the board's
// own pack reader.
//
//   kema-webpack make <page folder> <pack file>
//   kema-webpack install <pack file> <board root>
#include "platform/board.h"
#include "web/mergefile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 4 || (strcmp(argv[1], "make") != 0 && strcmp(argv[1], "install") != 0)) {
        fprintf(stderr, "usage: kema-webpack make <page folder> <pack file>\n"
                        "       kema-webpack install <pack file> <board root>\n");
        return 2;
    }
    std::error_code ec;
    if (strcmp(argv[1], "make") == 0) {
        // Host paths as they are.
        plat_set_root("");
        std::string src = fs::absolute(argv[2], ec).string();
        std::string out = fs::absolute(argv[3], ec).string();
        return MakeHtmlMergeFile(src.c_str(), out.c_str(), 0) == 1 ? 0 : 1;
    }
    std::string root = fs::absolute(argv[3], ec).string();
    plat_set_root(root);
    fs::create_directories(root + HTTP_DIR, ec);
    std::string staged = std::string(HTTP_DIR) + ".pack";
    fs::copy_file(argv[2], plat_path(staged.c_str()), fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fprintf(stderr, "kema-webpack: %s: %s\n", argv[2], ec.message().c_str());
        return 1;
    }
    int ok = ExtractHtmlPack(staged.c_str());
    plat_unlink(staged.c_str());
    if (ok != 1) {
        fprintf(stderr, "kema-webpack: the pack could not be unpacked\n");
        return 1;
    }
    // Installed pages are the owner's to change, readable by all.
    for (const auto& e : fs::directory_iterator(root + HTTP_DIR, ec))
        if (e.is_regular_file(ec))
            fs::permissions(e.path(), fs::perms(0644), ec);
    return 0;
}
