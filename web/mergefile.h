// Retrying file helpers for firmware and web files (every file they open
// or create gets mode 0644), and the web and prompt packs built on them.
// Paths are board paths.
#pragma once

#include <cstdint>

int MergeFileOpen(const char* path, int flags);
int MergeFileRead(int fd, int length, void* buf);
int MergeFileWrite(int fd, int length, const void* buf);
long MergeFileSeek(int fd, long offset, int whence);
int MergeFileClose(int fd);
int MergeFileRemove(const char* path);
int MergeFileCopy(const char* src, const char* dst, int removeSrc);
void DeMergePrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
uint32_t GetFreeDiskSize(const char* dir);

// Pack file: u16 count, then entries of u16 (name length + 4), u32 size,
// the name and the data, all big-endian. The end entry ("zHtmlEnd.dat" or
// "prompt.ver") always carries 200 data bytes and ends the pack.
int ExtractHtmlPack(const char* packPath);
int ExtractPromptPack(int set, const char* packPath);
int MakeHtmlMergeFile(const char* srcDir, const char* target, int kind);

constexpr const char* HTTP_DIR = "/home/http";
constexpr const char* PROMPT_DIR = "/nand1/ppt";
