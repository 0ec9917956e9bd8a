#include "platform/testing/board_root.h"

#include "platform/board.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/msg.h>
#include <unistd.h>
#include <vector>

namespace
{

// Ids of the System V queues keyed in the 64 Ki keys from base.
std::vector<int> queues_of_base(int32_t base)
{
    std::vector<int> ids;
    std::ifstream in("/proc/sysvipc/msg");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        long long key = 0;
        int id = -1;
        if ((f >> key >> id) && (static_cast<uint32_t>(key) & 0xFFFF0000u) == static_cast<uint32_t>(base))
            ids.push_back(id);
    }
    return ids;
}

// Removes the System V queues keyed under a root (what the board's queues
// and consoles left when the test did not stop them).
void remove_queues_of(const std::string& root)
{
    const int32_t base = plat_ipc_key_base_of(root);
    if (base == 0)
        return;
    for (int id : queues_of_base(base))
        msgctl(id, IPC_RMID, nullptr);
}

} // namespace

TempBoardRoot::TempBoardRoot() : previous_(plat_root())
{
    // Roots are hashed to key bases. A test root claims its base with a
    // queue at the last key of the range, made only if no other root has
    // it (tests/boardrun.py claims the same way); a name whose base is
    // claimed or holds queues is given up for another, so tests running
    // side by side never share or remove each other's queues.
    for (int attempt = 0;; attempt++) {
        char tmpl[] = "/tmp/kema-root-XXXXXX";
        if (!::mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
        const int32_t base = plat_ipc_key_base_of(path_);
        if (queues_of_base(base).empty() &&
            ::msgget(base + kRootClaimKey, IPC_CREAT | IPC_EXCL | 0600) >= 0)
            break;
        if (attempt == 31)
            break; // unclaimed, as every root was before claims
        ::rmdir(tmpl);
    }
    plat_set_root(path_);
}

TempBoardRoot::~TempBoardRoot()
{
    // What the process keeps under this root (queue table, console
    // channels) goes with it; the next user makes it under its own root.
    plat_root_gone(path_);
    remove_queues_of(path_);
    // A thread of the code under test (the device model binding its
    // socket) may still add a file while the tree goes: try again.
    for (int i = 0; i < 50; i++) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        if (!std::filesystem::exists(path_, ec))
            break;
        ::usleep(2000);
    }
    if (plat_root() == path_)
        plat_set_root(previous_);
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

namespace
{
TempBoardRoot* g_process_root;
pid_t g_process_root_owner;
}

TempBoardRoot& process_board_root()
{
    if (!g_process_root) {
        g_process_root = new TempBoardRoot();
        g_process_root_owner = ::getpid();
        std::atexit([] {
            if (::getpid() != g_process_root_owner)
                return; // a forked child's exit leaves its parent's root alone
            delete g_process_root;
            g_process_root = nullptr;
        });
    }
    return *g_process_root;
}
