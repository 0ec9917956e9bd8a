// Starts fastvod in a test network namespace and waits for its socket;
// stops it again.
#pragma once

#include "platform/board.h"
#include "platform/vivizaz.h"

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `bin` in namespace `ns` on board root `root`, quiet; true once its
// vivizaz socket is there (up to 3 s). *pid is the child, -1 if it ended.
inline bool fastvod_start(const char* bin, const std::string& ns, const std::string& root, pid_t* pid)
{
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
    kill(*pid, SIGTERM);
    int st = 0;
    waitpid(*pid, &st, 0);
    *pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
