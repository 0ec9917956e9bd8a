// fastvod: hosts the fastvo module in user space in the board's network
// namespace. It loads the module, queues the namespace's IPv4 path
// through it, transmits the module's packets on the named interfaces and
// serves "/dev/vivizaz" and /proc/driver on a socket under the board
// root. SIGTERM (or SIGINT) removes the rules and unloads the module.
//
//   fastvod [--root DIR] [--queue N] [--quiet]
#include "tools/fastvod/host.h"
#include "tools/fastvod/nfq.h"

#include "platform/board.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    unsigned base = 0;
    bool quiet = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            plat_set_root(argv[++i]);
        } else if (a == "--queue" && i + 1 < argc) {
            char* end = nullptr;
            unsigned long q = strtoul(argv[++i], &end, 10);
            if (!end || *end || q > 65534) {
                fprintf(stderr, "fastvod: bad queue number\n");
                return 2;
            }
            base = static_cast<unsigned>(q);
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            fprintf(stderr, "usage: fastvod [--root DIR] [--queue N] [--quiet]\n");
            return 2;
        }
    }
    fastvod::Host::log_echo(!quiet);

    sigset_t ss;
    sigemptyset(&ss);
    sigaddset(&ss, SIGTERM);
    sigaddset(&ss, SIGINT);
    sigprocmask(SIG_BLOCK, &ss, nullptr);
    int sfd = signalfd(-1, &ss, SFD_CLOEXEC);

    fastvod::Host host;
    fastvod::Queues queues;
    std::string why;
    if (!host.start(true, &why) || !queues.open(&host, base, &why) ||
        !fastvod::queue_rules(true, base, &why) || !host.listen(&why)) {
        fprintf(stderr, "fastvod: %s\n", why.c_str());
        fastvod::queue_rules(false, base, &why);
        queues.close();
        host.stop();
        return 1;
    }
    fprintf(stderr, "fastvod: ready (queues %u and %u)\n", base, base + 1);

    // Waits on its input only: the signals, link changes, the queue and
    // the control connections.
    for (;;) {
        std::vector<pollfd> fds = {{sfd, POLLIN, 0}, {queues.link_fd(), POLLIN, 0}, {queues.fd(), POLLIN, 0}};
        host.poll_fds(&fds);
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents)
            break;
        if (fds[1].revents)
            queues.link_events(); // before the packets, whose names may have changed
        if (fds[2].revents)
            queues.drain();
        host.serve(fds);
    }

    fastvod::queue_rules(false, base, &why);
    queues.close();
    host.stop();
    fprintf(stderr, "fastvod: stopped after %lu packets in %lu reads\n", queues.packets(), queues.reads());
    return 0;
}
