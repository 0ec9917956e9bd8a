// Running an outside command confined to the board.
//
// On the board a shell command runs as root on the board's own system.
// Hosted, the same command would run as root on this machine, so it runs
// inside a bubblewrap sandbox instead:
//   - the whole host file system read-only, /tmp and /run empty and
//     read-only, a private /dev and /proc; the board root (bound at its
//     own path, and the working directory) is the only writable tree;
//   - an unprivileged identity (by default nobody/nogroup) with no
//     capability; ping works through an unprivileged ICMP socket, which
//     the board's network namespace is set to allow for the identity's
//     group; a caller that is not root keeps its own identity, without
//     any capability, in a user namespace;
//   - a bound number of processes of the identity and a bound address
//     space per process;
//   - the caller's network namespace (the board's), private pid, IPC and
//     host-name namespaces, a clean environment, no inherited descriptors;
//   - a time limit, after which the whole sandbox is killed;
//   - standard output and error captured together, up to a limit.
// There is no unconfined fall-back: without bubblewrap nothing runs.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

struct ConfineSpec {
    std::string shell_text;          // run as /bin/sh -c shell_text
    std::string root;                // writable tree; empty: plat_root()
    uid_t uid = 65534;               // identity inside (never 0)
    gid_t gid = 65534;
    int timeout_ms = 30000;          // > 0
    size_t max_output = 64 * 1024;   // bytes kept; the rest is read and dropped
    int max_processes = 64;          // RLIMIT_NPROC of the identity (> 0)
    size_t max_memory = 512u << 20;  // RLIMIT_AS of each process, bytes (> 0)
    // The board's own work (image records): the command may change every
    // file of the board root whatever its owner (file-permission override,
    // no other capability), and in exchange sees nothing of the host but
    // its programs and libraries (/usr and the /bin, /lib links), read-only.
    bool board_files = false;
    // With board_files: the board root's entries appear at "/" (the board's
    // own paths; working directory "/") instead of the root being bound at
    // its host path.
    bool board_view = false;
    // With board_files: also the owner's rights over the root's files
    // (mode and times of folders it did not make: an archive's folders).
    bool board_owner = false;
};

struct ConfineResult {
    int exit_status = -1;   // the shell's exit status, or 128 + signal
    bool timed_out = false; // killed at the time limit
    bool truncated = false; // output longer than max_output
    std::string output;     // standard output and error, interleaved
};

// Error codes of plat_confine_run.
constexpr int kConfineBadSpec = -1;   // empty text, uid/gid 0, bad root
constexpr int kConfineNoSandbox = -2; // bubblewrap is not installed
constexpr int kConfineSpawn = -3;     // pipe/fork failed

// Runs spec.shell_text confined and waits for its end (or the time limit).
// Returns 0 with *out filled, or one of the error codes (out untouched).
int plat_confine_run(const ConfineSpec& spec, ConfineResult* out);

// Path of the sandbox program, or empty when it is missing.
std::string plat_confine_sandbox();

// Lets the group use unprivileged ICMP sockets (ping) in the calling
// thread's network namespace, widening net.ipv4.ping_group_range. Done
// only in a namespace made by "ip netns" (/run/netns), never in this
// machine's own: false then, and on failure.
bool plat_confine_allow_ping(gid_t gid);
