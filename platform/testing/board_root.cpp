#include "platform/testing/board_root.h"

#include "platform/board.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempBoardRoot::TempBoardRoot()
{
    char tmpl[] = "/tmp/kema-root-XXXXXX";
    if (!::mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    plat_set_root(path_);
}

TempBoardRoot::~TempBoardRoot()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempBoardRoot::host(const char* board_path) const
{
    return path_ + board_path;
}

void TempBoardRoot::write_file(const char* board_path, const std::string& content) const
{
    std::filesystem::path p(host(board_path));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TempBoardRoot::read_file(const char* board_path) const
{
    std::ifstream in(host(board_path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
