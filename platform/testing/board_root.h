// Test fixture pieces: a private board root per test program.
#pragma once

#include <cstdint>
#include <string>

// Offset in a root's key range of the queue by which a test root claims
// the range (see TempBoardRoot).
constexpr int32_t kRootClaimKey = 0xFFFF;

// Creates a fresh directory under /tmp, points the platform at it and
// removes it again on destruction (with the queues keyed under it and the
// state the process keeps under it, see plat_root_gone), when the root in
// use before is restored.
class TempBoardRoot {
public:
    TempBoardRoot();
    ~TempBoardRoot();
    TempBoardRoot(const TempBoardRoot&) = delete;
    TempBoardRoot& operator=(const TempBoardRoot&) = delete;

    const std::string& path() const { return path_; }
    // Host path of a board path inside this root.
    std::string host(const char* board_path) const;
    // Writes a whole file at a board path (directories made as needed).
    void write_file(const char* board_path, const std::string& content) const;
    std::string read_file(const char* board_path) const;

private:
    std::string previous_;
    std::string path_;
};

// One root for the whole process (fuzz targets and every test program),
// made at the first call; removed with its queues when the process exits.
TempBoardRoot& process_board_root();
