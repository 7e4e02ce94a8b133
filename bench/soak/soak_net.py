"""The network soak's namespace network: miners that sit behind internet links instead of loopback.

Each miner runs in a network namespace of its own. Its one device is a TAP device whose other end
is on the host side, on a bridge the run makes; the pair is served by bench/soak/soak_links
(this kernel has no netem), which gives each direction the link's delay, loss and rate with a
bounded queue. A share of the miners sits behind a NAT: their namespace holds only a veth to a
router namespace of their own, which masquerades their traffic out of its TAP device and lets
nothing in that they did not start (a connection from outside is refused). Such a miner is
reached through the run's circuit relay (bench/soak/soak_relay, on the bridge's address), on
which it holds a reservation. The chain, the gateway and the soak's client stay on the
host side, on the bridge's address.

Every address is the run's own, taken from 198.18.0.0/15 (the range set aside for network
benchmarks; a private range would make the chain take the miners' endpoints for ones nobody can
reach): each run takes a /20 of it that nothing on this machine routes yet, its bridge the
block's first address and its miners the ones after; the namespaces have no route beyond that
/20 (no default route); the routers' inner side is
192.168.1.0/24, which exists only between a router and its miner. An nftables table of the run
drops every packet routed between the bridge and any other interface of the host, and every
packet from the bridge to the host other than to the bridge's own address. Everything the run
makes carries its process id in its name (namespaces "zsoak-<pid>-<n>", devices "zs<pid>...",
the table "zsoak_<pid>"); a run removes what it made however it ends, and at its start what a
run whose process is gone left behind.

The dial guard refuses 198.18.0.0/15, so each miner is told that the run's /20 may be dialled
(`block`, the miner's -dial-allow): a repair then copies a shard straight from a holder with an
endpoint there, as in the field, instead of through the gateway; a NAT'd holder's endpoint (a
loopback one) stays refused.

Hole punching (`punch`). A hole punch starts only between two hosts that each have an address
the dial guard takes for a public one (p2pnet/new_host.cc sends no other, as libp2p's hole
punching does), and none of the run's addresses is one: 198.18.0.0/15 is on the guard's list,
the routers' inner side is private, and the host side's are too. So with `punch` the NAT'd
miners' routers and an uploader namespace, in which the soak's client and its upload sidecar
run, get a second address on the bridge from PUNCH_NET: IANA's block of the deprecated 6to4
relay anycast, which may not be assigned to anyone, is on no list of the guard's and which
nothing on this machine uses. The block stays on the bridge: the namespaces have no route but
their own links', and the run's table refuses every packet of the host's own to it, so that
nothing the run announces there is looked for outside. A NAT'd miner announces its router's
address there; its router maps its listen port to the same port (masquerade keeps the port) and
lets in only the answers to what left (a connection from outside is refused, an answer to the
miner's own dial passes), which is what the punch traverses.
"""
import os
import random
import re
import shutil
import subprocess

NETNS_DIR = "/var/run/netns"
PUNCH_NET = "192.88.99"  # a /24: the uploader .1, the NAT'd miners' routers from .2
PREFIX_LEN = 20  # a run's block of 198.18.0.0/15: 32 runs side by side
MAX_MINERS = 15 * 250


def run(*argv, ns=None, check=True, stdin=None):
    """One command, inside namespace `ns` when given; its failure stops the soak with its words."""
    full = (["ip", "netns", "exec", ns] if ns else []) + list(argv)
    out = subprocess.run(full, capture_output=True, text=True, input=stdin, timeout=60)
    if check and out.returncode != 0:
        raise SystemExit(f"soak: {' '.join(full)} failed: {out.stderr.strip() or out.stdout.strip()}")
    return out


def can_run():
    """None when this process can make namespaces, devices and rules, else why not."""
    if os.geteuid() != 0:
        return "the namespace network needs root (ip netns, TAP devices, nftables)"
    for tool in ("ip", "nft"):
        if shutil.which(tool) is None:
            return f"the namespace network needs {tool} (scripts/setup installs it)"
    if not os.path.exists("/dev/net/tun"):
        return "the namespace network needs /dev/net/tun"
    if free_block() is None:
        return "every /20 of 198.18.0.0/15 is routed on this machine already"
    return None


def free_block():
    """The first /20 of 198.18.0.0/15 that no route of this machine touches, as (second octet,
    third octet) of its first address, or None."""
    routes = subprocess.run(["ip", "-4", "route", "show", "table", "all"], capture_output=True,
                            text=True).stdout
    used = set()
    for m in re.finditer(r"(?:^|\s)198\.(18|19)\.(\d+)\.\d+(?:/(\d+))?", routes):
        second, third, bits = int(m.group(1)), int(m.group(2)), int(m.group(3) or 32)
        if bits < PREFIX_LEN:
            return None  # a wider route: the run keeps out of the range altogether
        used.add((second, third // 16))
    for second in (18, 19):
        for block in range(16):
            if (second, block) not in used:
                return second, block * 16
    return None


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def remove_leftovers():
    """What runs whose process is gone left behind: namespaces, their devices, their tables."""
    dead = set()
    try:
        names = os.listdir(NETNS_DIR)
    except OSError:
        names = []
    for name in names:
        m = re.fullmatch(r"zsoak-(\d+)-\w+", name)
        if m and not pid_alive(int(m.group(1))):
            dead.add(int(m.group(1)))
            run("ip", "netns", "del", name, check=False)
    tables = run("nft", "list", "tables", check=False).stdout
    for m in re.finditer(r"table inet zsoak_(\d+)", tables):
        if not pid_alive(int(m.group(1))):
            dead.add(int(m.group(1)))
            run("nft", "delete", "table", "inet", f"zsoak_{m.group(1)}", check=False)
    links = run("ip", "-o", "link", "show", check=False).stdout
    for pid in dead:
        for m in re.finditer(rf"^\d+: (zs{pid}\w*)[@:]", links, re.M):
            run("ip", "link", "del", m.group(1), check=False)
    return sorted(dead)


class Link:
    """One miner's place on the network: its namespace, address, link and whether it is NAT'd."""

    def __init__(self, index, ns, addr, delay_ms, loss_pct, rate_mbit, nat, router=None):
        self.index = index
        self.ns = ns            # the namespace the miner runs in
        self.addr = addr        # the address others see: the miner's own, or its router's
        self.delay_ms = delay_ms
        self.loss_pct = loss_pct
        self.rate_mbit = rate_mbit
        self.nat = nat
        self.router = router    # the router namespace of a NAT'd miner
        self.inner_addr = "192.168.1.2" if nat else addr  # what the miner listens on
        self.public_addr = None  # with hole punching: the router's address in PUNCH_NET


class NamespaceNet:
    """The run's namespaces, bridge, links and rules; `close` removes them all."""

    def __init__(self, count, nat_share, seed, links_binary, log_path, log, punch=False):
        self.pid = os.getpid()
        self.log = log
        self.bridge = f"zs{self.pid}br"
        self.table = f"zsoak_{self.pid}"
        self.made_ns = []
        self.made_bridge = False
        self.made_table = False
        self.shaper = None
        self.links = []
        if count > MAX_MINERS:
            raise SystemExit(f"soak: the namespace network holds at most {MAX_MINERS} miners")
        block = free_block()
        if block is None:
            raise SystemExit("soak: every /20 of 198.18.0.0/15 is routed on this machine already")
        second, third = block
        self.host_addr = f"198.{second}.{third}.1"
        self.block = f"198.{second}.{third}.0/{PREFIX_LEN}"
        rng = random.Random(seed)
        nat_count = int(round(count * nat_share))
        nat_of = set(rng.sample(range(count), nat_count))
        for i in range(count):
            addr = f"198.{second}.{third + 1 + i // 250}.{2 + i % 250}"
            nat = i in nat_of
            self.links.append(Link(
                i, f"zsoak-{self.pid}-m{i}", addr,
                delay_ms=round(rng.uniform(10, 75), 1),  # each way: 20-150 ms round trip
                loss_pct=round(rng.uniform(0.5, 1.0), 2),
                rate_mbit=round(rng.uniform(20, 100)),
                nat=nat, router=f"zsoak-{self.pid}-r{i}" if nat else None))
        self.links_binary = links_binary
        self.log_path = log_path
        # With hole punching: the uploader's namespace, its address on the run's block and in
        # PUNCH_NET.
        self.uploader = None
        if punch:
            natted = [link for link in self.links if link.nat]
            if not natted:
                raise SystemExit("soak: hole punching needs miners behind a NAT (--nat-share)")
            if len(natted) > 253:
                raise SystemExit("soak: hole punching holds at most 253 miners behind a NAT")
            for k, link in enumerate(natted):
                link.public_addr = f"{PUNCH_NET}.{2 + k}"
            self.uploader = f"zsoak-{self.pid}-u"
            self.uploader_addr = f"198.{second}.{third}.2"
            self.uploader_public = f"{PUNCH_NET}.1"

    # ---- making it ---------------------------------------------------------------------
    def open(self):
        gone = remove_leftovers()
        if gone:
            self.log(f"removed what runs {', '.join(map(str, gone))} left behind")
        self.rules()
        run("ip", "link", "add", self.bridge, "type", "bridge")
        self.made_bridge = True
        run("ip", "addr", "add", f"{self.host_addr}/{PREFIX_LEN}", "dev", self.bridge)
        run("ip", "link", "set", self.bridge, "up")
        second, third = self.host_addr.split(".")[1:3]
        routes = run("ip", "-4", "route", "show", f"198.{second}.{third}.0/{PREFIX_LEN}").stdout
        if len(routes.strip().splitlines()) != 1:
            raise SystemExit(f"soak: another run took 198.{second}.{third}.0/{PREFIX_LEN} at the same time")
        for link in self.links:
            self.namespace(link.ns)
            if link.nat:
                self.namespace(link.router)
        # The links: each miner's (or router's) TAP device and its host side, shaped; the
        # uploader's is a fast one (its own link is not what the run measures).
        specs = []
        for link in self.links:
            outside = link.router or link.ns
            specs.append(f"{NETNS_DIR}/{outside},eth0,{self.outer(link)},{link.delay_ms},"
                         f"{link.loss_pct},{link.rate_mbit}")
        if self.uploader:
            self.namespace(self.uploader)
            specs.append(f"{NETNS_DIR}/{self.uploader},eth0,zs{self.pid}u,1,0,1000")
        log = open(self.log_path, "ab")
        self.shaper = subprocess.Popen([self.links_binary, "--threads", "4", *specs],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        log.close()
        ready = self.shaper.stdout.readline().decode().strip()
        if ready != "ready":
            self.shaper.wait()
            raise SystemExit(f"soak: soak_links did not start (see {self.log_path})")
        for link in self.links:
            run("ip", "link", "set", self.outer(link), "master", self.bridge, "up")
            outside = link.router or link.ns
            run("ip", "addr", "add", f"{link.addr}/{PREFIX_LEN}", "dev", "eth0", ns=outside)
            run("ip", "link", "set", "eth0", "up", ns=outside)
            if link.nat:
                self.router(link)
        if self.uploader:
            run("ip", "link", "set", f"zs{self.pid}u", "master", self.bridge, "up")
            run("ip", "addr", "add", f"{self.uploader_addr}/{PREFIX_LEN}", "dev", "eth0",
                ns=self.uploader)
            run("ip", "addr", "add", f"{self.uploader_public}/24", "dev", "eth0", ns=self.uploader)
            run("ip", "link", "set", "eth0", "up", ns=self.uploader)
        nat = sum(1 for link in self.links if link.nat)
        self.log(f"namespace network: {len(self.links)} miners ({nat} behind NAT) on {self.bridge}, "
                 f"host side {self.host_addr}" +
                 (f", uploader {self.uploader_addr} and {self.uploader_public} (hole punching)"
                  if self.uploader else ""))

    def outer(self, link):
        return f"zs{self.pid}o{link.index}"

    def namespace(self, name):
        run("ip", "netns", "add", name)
        self.made_ns.append(name)
        run("ip", "link", "set", "lo", "up", ns=name)

    def router(self, link):
        """A NAT'd miner's router: a veth to the miner, masquerade out, nothing in unasked (a
        connection from outside is refused at once, as by a router without a forwarded port, so
        that those who try the miner's announced address move on to its relay circuit)."""
        run("ip", "link", "add", "lan0", "netns", link.router, "type", "veth", "peer", "name", "eth0",
            "netns", link.ns)
        run("ip", "addr", "add", "192.168.1.1/24", "dev", "lan0", ns=link.router)
        run("ip", "link", "set", "lan0", "up", ns=link.router)
        run("ip", "addr", "add", "192.168.1.2/24", "dev", "eth0", ns=link.ns)
        run("ip", "link", "set", "eth0", "up", ns=link.ns)
        run("ip", "route", "add", "default", "via", "192.168.1.1", ns=link.ns)
        run("sysctl", "-qw", "net.ipv4.ip_forward=1", ns=link.router)
        if link.public_addr:
            run("ip", "addr", "add", f"{link.public_addr}/24", "dev", "eth0", ns=link.router)
        # The router itself has no default route: what leaves it stays on the run's /16.
        run("nft", "-f", "-", ns=link.router, stdin=f"""
table ip nat {{
  chain post {{ type nat hook postrouting priority 100; oifname "eth0" masquerade; }}
}}
table inet filter {{
  chain forward {{
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "lan0" oifname "eth0" accept
  }}
  chain input {{
    type filter hook input priority 0; policy drop;
    ct state established,related accept
    iifname "lo" accept
    iifname "eth0" meta l4proto tcp reject with tcp reset
  }}
}}
""")

    def rules(self):
        """The host's part: nothing routed between the run's bridge and any other interface, and
        from the bridge to the host only what is addressed to the bridge's own address; with hole
        punching, nothing of the host's own sent to PUNCH_NET (a host-side program that tries a
        NAT'd miner's announced address is refused at once, and no packet leaves the machine)."""
        punch = f"""
  chain output {{
    type filter hook output priority -10;
    ip daddr {PUNCH_NET}.0/24 reject with icmpx type admin-prohibited
  }}""" if self.uploader else ""
        run("nft", "-f", "-", stdin=f"""
table inet {self.table} {{{punch}
  chain forward {{
    type filter hook forward priority -10;
    iifname "{self.bridge}" oifname != "{self.bridge}" drop
    oifname "{self.bridge}" iifname != "{self.bridge}" drop
  }}
  chain input {{
    type filter hook input priority -10;
    iifname "{self.bridge}" ip daddr != {self.host_addr} drop
    iifname "{self.bridge}" meta nfproto ipv6 drop
  }}
}}
""")
        self.made_table = True

    # ---- using it ----------------------------------------------------------------------
    def wrap(self, index):
        """The command prefix that runs a program in miner `index`'s namespace."""
        return ["ip", "netns", "exec", self.links[index].ns]

    def wrap_uploader(self):
        """The command prefix that runs a program in the uploader's namespace (none without)."""
        return ["ip", "netns", "exec", self.uploader] if self.uploader else []

    # ---- removing it -------------------------------------------------------------------
    def close(self):
        """Every namespace, device and rule the run made (the TAP devices go with soak_links)."""
        counts = ""
        if self.shaper is not None:
            try:
                self.shaper.stdin.close()
                counts = self.shaper.stdout.read().decode()
                self.shaper.wait(timeout=30)
            except (OSError, subprocess.TimeoutExpired):
                self.shaper.kill()
                self.shaper.wait()
            self.shaper = None
        for name in reversed(self.made_ns):
            run("ip", "netns", "del", name, check=False)
        self.made_ns = []
        if self.made_bridge:
            run("ip", "link", "del", self.bridge, check=False)
            self.made_bridge = False
        if self.made_table:
            run("nft", "delete", "table", "inet", self.table, check=False)
            self.made_table = False
        return link_totals(counts)


def link_totals(counts):
    """The links' frames passed, lost (the link's loss) and dropped (a full queue), summed."""
    passed = lost = dropped = 0
    for line in counts.splitlines():
        nums = [int(x) for x in re.findall(r"(\d+) (?:passed|lost|dropped)", line)]
        if len(nums) == 6:
            passed += nums[0] + nums[3]
            lost += nums[1] + nums[4]
            dropped += nums[2] + nums[5]
    return passed, lost, dropped
