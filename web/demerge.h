// Merged firmware image: a 32-byte header (length and zlib CRC-32 of all
// that follows) and records of 36-byte headers and data, each one piece
// of firmware with its own handling. DeMergeFile checks and applies an
// image; MakeMergeFile writes one. Paths are board paths.
#pragma once

#include <cstdint>

enum : uint16_t {
    MERGE_TYPE_BOOTLDR = 0,
    MERGE_TYPE_BOOTAPP = 1,
    MERGE_TYPE_VSP = 2,
    MERGE_TYPE_CSP = 3,
    MERGE_TYPE_HTML = 4,
    MERGE_TYPE_APPROM = 5,
    MERGE_TYPE_ETC = 6,
    MERGE_TYPE_HOME = 7,
    MERGE_TYPE_KERNEL = 8,
    MERGE_TYPE_SCRIPT = 9,
    MERGE_TYPE_TAR = 10,
    MERGE_TYPE_THIRDPARTY = 11,
};

constexpr int MERGE_HEADER_SIZE = 32;
constexpr int MERGE_RECORD_HEADER_SIZE = 36;
constexpr int MERGE_LIST_MAX = 50;

constexpr const char* APP_SLOT1 = "/home/_main_app1.rom";
constexpr const char* APP_SLOT2 = "/home/http/_main_app2.rom";
constexpr const char* AUTOLOAD_PATH = "/etc/autoload";
// Where a tar record's members land.
constexpr const char* TAR_DIR = "/";

// Set when an image was refused by the board-issue rule; never cleared.
extern volatile uint8_t g_bUpgradeAbort;

// 1 every record applied; 0 failure; -2 refused by the board-issue rule.
int DeMergeFile(const char* unpackDir, const char* imagePath, int remove);
// Writes size stored bytes at the descriptor's offset to target (gunzipped
// when compressed is 1, with the uncompressed size in name bytes 16-19).
// 1 done; 0 failure, target removed. The descriptor ends behind the data.
int ExtractFromMergedFile(int* fd, const char* target, uint32_t size, uint16_t compressed,
                          const char* imagePath, const uint8_t* nameField);
// CRC-32 (zlib) of the bytes from start to the end of the file; *length
// gets their count, or -1 when reading failed.
uint32_t MergeFileCrc(int fd, long start, long* length);
int GetCurrentWorkingImage();
int GetCurrentWorkingImageCached();
void ProcessThirdPartyRom(const char* path, uint32_t size);

struct MergeListFile {
    char path[256];
    uint16_t type;
    uint16_t compressed; // 1: the file is already a gzip stream
    char version[4];
    uint8_t name[20];
    uint8_t hasVersion;
    uint8_t hasName;
};

struct MergeList {
    char target[256];
    uint8_t revision;
    MergeListFile files[MERGE_LIST_MAX];
};

int MakeMergeFile(const MergeList* list, int count, const char* tempDir);
// Appends one record; the file's size, or -1.
long MergeAddFile(int fd, const char* path, uint16_t type, uint16_t compressed, const char* version,
                  const uint8_t* name);

// Tests: forget the cached slot in use.
void DeMergeResetSlotCache();
