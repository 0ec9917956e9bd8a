// Board root and file access.
//
// Every absolute path the board program uses ("/home/config1", "/dev/...",
// "/proc/driver/...") is resolved under one board root. On the board the
// root is "/"; hosted, it is taken once from KEMA_ROOT (default
// "./run/board"). Code above the platform layer opens board files only
// through these calls and never reads the environment itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The board root directory, without a trailing slash.
const std::string& plat_root();

// Tests and tools point the layer at another root before first use.
void plat_set_root(const std::string& root);

// Maps a board path to the host path: absolute paths go under the root,
// relative paths are left as they are.
std::string plat_path(const char* board_path);

// Base of the System V IPC keys of this board root: 0 on the board ("/"),
// else a value from the root's real path in 0x01000000..0x7FFF0000 with
// the low 16 bits clear, so each board root has its own keys and a later
// run on the same root finds what an earlier, killed run left.
int32_t plat_ipc_key_base();
// The same for a given root.
int32_t plat_ipc_key_base_of(const std::string& root);

// State a process keeps under a root (queues keyed under it, channels on
// them) is dropped by a call registered here. plat_root_gone runs every
// call with a root that is about to be removed, while it still exists;
// its owner (a test's temporary root) calls it before removing the tree.
using PlatRootGoneFn = void (*)(const std::string& root);
void plat_on_root_gone(PlatRootGoneFn fn);
void plat_root_gone(const std::string& root);

// File calls on board paths (same contracts as the libc calls).
int plat_open(const char* board_path, int flags, mode_t mode = 0);
FILE* plat_fopen(const char* board_path, const char* mode);
int plat_unlink(const char* board_path);
int plat_rename(const char* from, const char* to);
int plat_stat(const char* board_path, struct stat* st);
int plat_mkdirs(const char* board_path, mode_t mode);
