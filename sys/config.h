// Configuration store.
//
// Name/value text pairs kept in one in-memory image and in two flash files
// of identical format, "/home/config1" and "/home/config2", written in
// turn: a commit writes the file that is not current and reloads, so a cut
// during the write leaves the other, complete file in place. Each file is
// 8192 bytes: a CRC-16/KERMIT over bytes 2..8191, a generation (4..65278,
// then wrapping to 4) and a list of records, ended by a zero header and
// padded with 0xFF. At load the valid file with the newer generation wins
// and a single valid file is copied over the other.
//
// Changes take effect in memory and reach flash only on ConfigCommit.
// Every call may come from any thread; one recursive mutex serialises them.
#pragma once

#include <cstdint>

enum ConfigStatus : int32_t {
    CONFIG_OK = 0,
    CONFIG_NO_ROOM = 1,     // the record does not fit the 8192-byte image
                            // (or no image could be loaded)
    CONFIG_NOT_FOUND = 2,   // no such key or index
    CONFIG_TOO_LONG = 3,    // name or value longer than 99 characters
    CONFIG_BUF_SMALL = 4,   // caller's buffer cannot hold the text and its NUL
};

constexpr int32_t CONFIG_FILE_SIZE = 8192;
constexpr int32_t CONFIG_MAX_TEXT = 99;       // characters of a name or value
constexpr uint16_t CONFIG_GEN_FIRST = 4;
constexpr uint16_t CONFIG_GEN_LAST = 65278;

// Makes sure both files exist, then loads. Called once at start-up; the
// other calls load on demand as well.
void ConfigParamInit(void);

// Copies the value with its NUL when its length with NUL is below max.
ConfigStatus ConfigGetParam(const char* name, char* buf, uint16_t max);

// Sets name to value; a null or empty value deletes the key (deleting an
// absent key is CONFIG_OK). A value that does not fit leaves the key's old
// record in place.
ConfigStatus ConfigSetParam(const char* name, const char* value);

// Writes a changed image to the file that is not current and reloads.
// 0 when done or nothing to do. -1 when no image is held; -1 when the file
// cannot be opened (nothing is written: the changes stay in memory, still
// uncommitted, and a later commit tries again); -1 when the write fails
// (the reload returns to the last committed file: the changes are lost).
int32_t ConfigCommit(void);

// Name of the n-th record (1-based, in file order).
ConfigStatus ConfigGetParamName(int32_t n, char* buf, uint16_t max);

// Rewrites both files empty (generation 4) and reloads. Always 0.
int32_t ConfigClearAll(void);

// CRC-16/KERMIT update over len bytes (initial value 0 for a fresh CRC).
uint16_t ConfigCrc16(uint16_t crc, const uint8_t* buf, int32_t len);

// ---- lower-level operations (same locking; used by the above) ----

// Appends a record (no check for an existing key).
ConfigStatus ConfigAddParam(const char* name, const char* value);
ConfigStatus ConfigDeleteParam(const char* name);
// total = 8192, used = bytes of the record list. 2 when the list leaves
// the image (or none is held), else 0.
int32_t ConfigGetUsage(uint32_t* total, uint32_t* used);

// Test aid: which 0 = "/home/config1", else "/home/config2". offset -1
// fills the file with 0xFF; 0 <= offset < 8192 writes min(len, 8192 -
// offset) bytes of buf there. See the results in config.cpp.
int32_t configTestFuncWrite(int32_t which, int32_t offset, const uint8_t* buf, int32_t len);
