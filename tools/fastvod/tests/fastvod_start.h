// Starts fastvod in a test network namespace and waits for its socket;
// stops it again. In a kernel guest (tools/vm/vm) where KEMA_KO names the
// built fastvo.ko, the module itself is loaded in that namespace instead
// (it takes the namespace's eth0 and eth1) and unloaded at the stop; the
// platform layer then finds the kernel's own "/dev/vivizaz".
#pragma once

#include "kmod/fastvo_ioctl.h"
#include "platform/board.h"
#include "platform/vivizaz.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// *pid while the kernel's module stands in for fastvod.
constexpr pid_t kFastvoModule = INT_MAX;

// The module to load in place of fastvod, or null.
inline const char* fastvo_module()
{
    const char* ko = getenv("KEMA_KO");
    return ko && *ko && access(ko, R_OK) == 0 ? ko : nullptr;
}

inline bool fastvo_module_loaded()
{
    FILE* f = fopen("/proc/modules", "r");
    if (!f)
        return false;
    char line[256];
    bool in = false;
    while (!in && fgets(line, sizeof(line), f))
        in = strncmp(line, "fastvo ", 7) == 0;
    fclose(f);
    return in;
}

// Unloads the module (a packet or a reader may hold it for a moment).
inline bool fastvo_module_unload()
{
    for (int i = 0; i < 50 && fastvo_module_loaded(); i++) {
        if (system("rmmod fastvo 2>/dev/null") == 0)
            break;
        usleep(100000);
    }
    return !fastvo_module_loaded();
}

// Loads `ko` in namespace `ns` and makes "/dev/vivizaz" for its device.
inline bool fastvo_module_load(const char* ko, const std::string& ns)
{
    if (!fastvo_module_unload())
        return false;
    // The kernel's DES library first: without it the engine has no DES.
    std::string cmd = "modprobe -q libdes 2>/dev/null; ip netns exec '" + ns + "' insmod '" + ko + "'";
    if (system(cmd.c_str()) != 0)
        return false;
    struct stat st;
    if (stat(FASTVO_DEV_PATH, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != FASTVO_MAJOR) {
        unlink(FASTVO_DEV_PATH);
        if (mknod(FASTVO_DEV_PATH, S_IFCHR | 0600, makedev(FASTVO_MAJOR, 0)) != 0) {
            fastvo_module_unload();
            return false;
        }
    }
    return true;
}

// Runs `bin` in namespace `ns` on board root `root`, quiet; true once its
// vivizaz socket is there (up to 3 s). *pid is the child, -1 if it ended.
inline bool fastvod_start(const char* bin, const std::string& ns, const std::string& root, pid_t* pid)
{
    if (const char* ko = fastvo_module()) {
        *pid = -1;
        if (!fastvo_module_load(ko, ns))
            return false;
        *pid = kFastvoModule;
        return true;
    }
    *pid = fork();
    if (*pid == 0) {
        execlp("ip", "ip", "netns", "exec", ns.c_str(), bin, "--root", root.c_str(), "--quiet",
               (char*)nullptr);
        _exit(127);
    }
    std::string sock = plat_path(kVivizazSocket);
    struct stat st;
    for (int i = 0; i < 300; i++) {
        if (stat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return true;
        if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
            *pid = -1;
            return false;
        }
        usleep(10000);
    }
    return false;
}

// Ends what fastvod_start started (SIGTERM) and sets *pid to -1; its exit
// status, -1 if none ran or it did not exit.
inline int fastvod_stop(pid_t* pid)
{
    if (*pid <= 0)
        return -1;
    if (*pid == kFastvoModule) {
        *pid = -1;
        return fastvo_module_unload() ? 0 : -1;
    }
    kill(*pid, SIGTERM);
    int st = 0;
    waitpid(*pid, &st, 0);
    *pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
