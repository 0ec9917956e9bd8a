// Board reboot.
//
// On the board a reboot restarts the whole system. Hosted, it ends gwapp
// with the status kPlatRebootStatus, after recording a line in
// "<root>/reboot.log"; the run script starts gwapp again, as the board
// would boot. The reason itself is in the configuration store (RESETCAUSE,
// RESET_TAVO, RESET_VSPD), written by the caller before it reboots.
#pragma once

#include <functional>

// Exit status of gwapp when the board reboots.
constexpr int kPlatRebootStatus = 75;

// Reboots; never returns. `why` is a short text for the reboot log.
[[noreturn]] void plat_reboot(const char* why);

// Tests: a hook run instead of ending the process. A hook that returns
// lets plat_reboot end the process after all; tests throw from it.
void plat_reboot_set_hook(std::function<void(const char* why)> hook);

// Runs fn just before a reboot ends the process (which skips atexit):
// for resources that would outlive it, such as private IPC queues.
void plat_reboot_cleanup(void (*fn)());

// Ends the process with status after running the reboot clean-ups (no
// reboot is logged): for a stop asked by a signal.
[[noreturn]] void plat_exit(int status);

// Number of reboots requested in this process (for tests).
int plat_reboot_count();
