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

// File calls on board paths (the libc calls' contracts, narrowed). Every
// file the board opens is a regular file: a path that is a symbolic link,
// a device, a FIFO or a socket is refused (ELOOP for a link, EINVAL for
// the others) without being opened, and an absolute board path that
// resolves outside the root is refused with EXDEV. A file is made only
// in a folder inside the root. The descriptor is blocking as usual.
int plat_open(const char* board_path, int flags, mode_t mode = 0);
// The same; follow_inside: a link at the path is followed as long as the
// file it leads to lies inside the root.
int plat_open_file(const char* board_path, int flags, mode_t mode, bool follow_inside);
FILE* plat_fopen(const char* board_path, const char* mode);
// Unlink and rename act on the entry itself, in folders inside the root.
int plat_unlink(const char* board_path);
int plat_rename(const char* from, const char* to);
// stat (links followed), refused when the path resolves outside the root.
int plat_stat(const char* board_path, struct stat* st);
// chmod of a regular file at the path (never through a link).
int plat_chmod(const char* board_path, mode_t mode);
// Owner of the entry itself (a link is not followed), in a folder inside
// the root.
int plat_lchown(const char* board_path, uid_t uid, gid_t gid);
// Makes the folders of a path; below the root no link is followed.
int plat_mkdirs(const char* board_path, mode_t mode);
