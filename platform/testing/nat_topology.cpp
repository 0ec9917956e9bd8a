/*
 * Builds a translating network from three namespaces by running ip, sysctl and nft through the
 * shell. The constructor adds the namespaces, links and addresses them, then turns on forwarding
 * and masquerading in the router; ok_ stays false unless each of these commands returned 0. The
 * destructor deletes the namespaces by name, also after a build that stopped early.
 */
#include "platform/testing/nat_topology.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "platform/testing/netns.h"

namespace {

// Sets apart the topologies of one process, as the pid does for processes. With pid 4321 the first
// board is kb4321n0; the n keeps it from NetnsTopology's kb4321x0.
std::atomic<int> g_next{0};

int run(const std::string& cmd)
{
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

} // namespace

NatTopology::NatTopology()
{
    std::string id = std::to_string(::getpid()) + "n" + std::to_string(g_next++);
    board_ = "kb" + id;
    router_ = "kr" + id;
    server_ = "ks" + id;
    const std::string b = board_, r = router_, s = server_;
    if (run("ip netns add " + b) != 0 || run("ip netns add " + r) != 0 || run("ip netns add " + s) != 0)
        return;
    const std::string rules = "/tmp/kema-nat-" + id + ".nft";
    if (FILE* f = std::fopen(rules.c_str(), "w")) {
        std::fputs("table ip nat {\n"
                   "  chain post {\n"
                   "    type nat hook postrouting priority 100;\n"
                   "    oifname \"out0\" masquerade\n"
                   "  }\n"
                   "}\n",
                   f);
        std::fclose(f);
    }
    bool good = true;
    for (const std::string& ns : {b, r, s})
        good = good && run("ip -n " + ns + " link set lo up") == 0;
    // After the first failure && skips the rest. The default route waits until eth0 has its
    // address and is up, as the kernel refuses a gateway it cannot reach.
    good = good && run("ip -n " + b + " link add eth0 type veth peer name in0 netns " + r) == 0 &&
           run("ip -n " + r + " link add out0 type veth peer name srv0 netns " + s) == 0 &&
           run("ip -n " + b + " addr add " + kBoard + "/24 dev eth0") == 0 &&
           run("ip -n " + r + " addr add " + kRouterIn + "/24 dev in0") == 0 &&
           run("ip -n " + r + " addr add " + kRouterOut + "/24 dev out0") == 0 &&
           run("ip -n " + s + " addr add " + kServer + "/24 dev srv0") == 0 &&
           run("ip -n " + b + " link set eth0 up") == 0 && run("ip -n " + r + " link set in0 up") == 0 &&
           run("ip -n " + r + " link set out0 up") == 0 && run("ip -n " + s + " link set srv0 up") == 0 &&
           run("ip -n " + b + " route add default via " + kRouterIn) == 0 &&
           run("ip netns exec " + r + " sysctl -w net.ipv4.ip_forward=1") == 0 &&
           run("ip netns exec " + r + " nft -f " + rules) == 0;
    std::remove(rules.c_str());
    ok_ = good;
}

NatTopology::~NatTopology()
{
    for (const std::string& ns : {board_, router_, server_})
        run("ip netns del " + ns);
}

std::string NatTopology::conntrack(int srcPort, int dstPort) const
{
    // /proc/net shows the namespace of the process reading it, hence the cat inside the router. An
    // unreadable table gives no lines, and so "".
    std::istringstream in(NetnsTopology::sh_out(router_, "cat /proc/net/nf_conntrack"));
    const std::string a = "sport=" + std::to_string(srcPort) + " dport=" + std::to_string(dstPort);
    for (std::string line; std::getline(in, line);)
        if (line.find(" udp ") != std::string::npos && line.find(a) != std::string::npos &&
            line.find(std::string("src=") + kBoard) != std::string::npos)
            return line;
    return "";
}
