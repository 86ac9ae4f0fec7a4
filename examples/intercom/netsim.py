"""The simulated network of the intercom example: one network namespace per
beltpack, all on one bridge that lives in a namespace of its own, so no
address or packet of the run ever reaches the host's interfaces.

Namespace names carry the controller's process id and a random tag, so runs
in parallel (tests, a demo) never meet, and a later run removes what a killed
one left behind. Without root or network namespaces every beltpack gets a
loopback address of its own instead (127.0.10.N on lo).
"""
import os
import secrets
import subprocess

PREFIX = "bpnet"
SUBNET = "10.77.0."  # private range, only inside the run's namespaces


def _ip(*args, check=True):
    return subprocess.run(["ip"] + list(args), capture_output=True, text=True, check=check)


def _ip_batch(commands, namespace=None):
    """Several ip commands in one process (inside namespace when given)."""
    argv = ["ip"] + (["-n", namespace] if namespace else []) + ["-batch", "-"]
    return subprocess.run(argv, input="\n".join(commands) + "\n", capture_output=True, text=True, check=True)


def _remove_orphans():
    """Namespaces of runs whose controller no longer exists."""
    try:
        names = _ip("netns", "list", check=False).stdout.split()
    except FileNotFoundError:
        return
    for name in names:
        parts = name.split("-")
        if len(parts) < 3 or parts[0] != PREFIX or not parts[1].isdigit():
            continue
        if not os.path.exists("/proc/%s" % parts[1]):
            _ip("netns", "del", name, check=False)


class Network:
    """N beltpack hosts. host_prefix(i) is the command prefix that runs a
    program on host i; address(i) its address."""

    def __init__(self, count, namespaces=True):
        self.count = count
        self.want_namespaces = namespaces
        self.tag = "%s-%d-%s" % (PREFIX, os.getpid(), secrets.token_hex(3))
        self.namespaces = []
        self.isolated = False
        self.note = ""

    def __enter__(self):
        if not self.want_namespaces or os.geteuid() != 0:
            self.note = "%s: beltpacks on loopback addresses" % (
                "network namespaces not wanted" if not self.want_namespaces else
                "not root, network namespaces unavailable")
            return self
        _remove_orphans()
        try:
            self.isolated = True
            self._build()
            self.note = "network namespaces %s-* on one bridge, addresses %s1..%d" % (
                self.tag, SUBNET, self.count)
        except (subprocess.CalledProcessError, FileNotFoundError) as e:
            err = getattr(e, "stderr", "") or str(e)
            self._remove()
            self.isolated = False
            self.note = "network namespaces unavailable (%s): beltpacks on loopback addresses" % err.strip()
        return self

    def __exit__(self, *exc):
        self._remove()
        return False

    def _ns(self, i):
        return "%s-%s" % (self.tag, "br" if i is None else str(i + 1))

    def _build(self):
        hub = self._ns(None)
        hosts = [self._ns(i) for i in range(self.count)]
        self.namespaces = [hub] + hosts
        _ip_batch(["netns add %s" % n for n in self.namespaces])
        # No IGMP snooping: without a querier the bridge would forget the
        # memberships, and the groups here are few.
        wiring = ["link set lo up", "link add br0 type bridge mcast_snooping 0", "link set br0 up"]
        for i, ns in enumerate(hosts):
            wiring += ["link add p%d type veth peer name eth0 netns %s" % (i + 1, ns),
                       "link set p%d master br0" % (i + 1), "link set p%d up" % (i + 1)]
        _ip_batch(wiring, hub)
        for i, ns in enumerate(hosts):
            # Multicast leaves through the beltpack's network port.
            _ip_batch(["link set lo up", "addr add %s/24 dev eth0" % self.address(i), "link set eth0 up",
                       "route add 224.0.0.0/4 dev eth0"], ns)

    def _remove(self):
        if self.namespaces:
            subprocess.run(["ip", "-force", "-batch", "-"], capture_output=True, text=True,
                           input="".join("netns del %s\n" % n for n in reversed(self.namespaces)))
        self.namespaces = []

    def address(self, i):
        return (SUBNET if self.isolated else "127.0.10.") + str(i + 1)

    def multicast_iface(self):
        """The interface name multicast peers outside mixd use."""
        return "eth0" if self.isolated else "lo"

    def host_prefix(self, i):
        return ["ip", "netns", "exec", self._ns(i)] if self.isolated else []
