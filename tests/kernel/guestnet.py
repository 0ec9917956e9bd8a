"""The two namespaces of the kernel-stage scripts: a board namespace whose
eth0 and eth1 are veths to a lan namespace (lanp, dspp), addresses on
both sides, everything up. `sh` runs one command (each script has its own,
with its own deadline rules)."""


def make_net(sh, ns_b, ns_l):
    for n in (ns_b, ns_l):
        sh("ip", "netns", "add", n)
        sh("ip", "-n", n, "link", "set", "lo", "up")
    sh("ip", "-n", ns_b, "link", "add", "eth0", "type", "veth", "peer", "name", "lanp", "netns", ns_l)
    sh("ip", "-n", ns_b, "link", "add", "eth1", "type", "veth", "peer", "name", "dspp", "netns", ns_l)
    sh("ip", "-n", ns_b, "addr", "add", "10.77.0.2/24", "dev", "eth0")
    sh("ip", "-n", ns_b, "addr", "add", "10.78.0.2/24", "dev", "eth1")
    sh("ip", "-n", ns_l, "addr", "add", "10.77.0.1/24", "dev", "lanp")
    sh("ip", "-n", ns_l, "addr", "add", "10.78.0.1/24", "dev", "dspp")
    for i in ("eth0", "eth1"):
        sh("ip", "-n", ns_b, "link", "set", i, "up")
    for i in ("lanp", "dspp"):
        sh("ip", "-n", ns_l, "link", "set", i, "up")
