// A reboot ends the process without atexit: the console's private queues
// must still be removed, or every reboot would leave them behind.
#include "platform/reboot.h"
#include "sys/cons.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(ConsReboot, PrivateQueuesDoNotOutliveAReboot)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int q = IPC_NewQueue(1024);
        if (::write(fds[1], &q, sizeof q) != sizeof q)
            ::_exit(1);
        plat_reboot("test");
    }
    ::close(fds[1]);
    int q = -1;
    ASSERT_EQ(::read(fds[0], &q, sizeof q), static_cast<ssize_t>(sizeof q));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kPlatRebootStatus);
    ASSERT_GE(q, 0);
    msqid_ds ds;
    EXPECT_EQ(::msgctl(q, IPC_STAT, &ds), -1) << "queue " << q << " left behind";
    EXPECT_EQ(errno, EINVAL);
}
