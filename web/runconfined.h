// Programs an image record hands over to: tar for archives, and a shell
// script, both run confined to the board. Nothing here goes through the
// caller's shell.
#pragma once

#include <cstdint>

// Reads the tar headers of length bytes of fd from start on: true when
// every member is a regular file, a folder or a symbolic link with a
// relative name without "..", and a link's target is one too. Anything
// else (device and FIFO nodes, hard links, sparse or multi-volume members,
// a bad header checksum, a folder or link with data, a truncated header)
// is false.
bool TarMembersSafe(int fd, uint64_t start, uint64_t length);

// Extracts the archive at a board path into a board folder: its members
// are checked first (TarMembersSafe) and must be the very members tar
// lists, then the system's tar extracts it confined to the board root
// (platform/confine.h), without owners or special mode bits. True when every check passed and tar succeeded.
bool RunTarExtract(const char* archive, const char* dir);

// Whether a confined shell is available on this board.
bool RunConfinedAvailable();
// Runs /bin/sh on the script at a board path, confined to the board: it
// sees the board root as "/" and may change any file of it, not as root,
// and sees nothing else of this machine but its programs; its output goes
// to standard output. The script's exit status, or -1 when it could not
// run (also at the time limit).
int RunConfinedScript(const char* script);
