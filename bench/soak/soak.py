#!/usr/bin/env python3
"""The network soak: many real zelk-miner daemons against one fakenet node-mode chain.

One fakenet chain in node mode with fast epochs (its genesis sets the storage parameters) and N
zelk-miner daemons on loopback, each its own process, data directory and HTTP port, registered
with stake through the chain. The interface's upload engine (bench/soak/soak_client.ts, in
Node) uploads M files, public and private, of fixed seeds; all are finalised. While blocks run
the keeper challenges and the miners prove. After a warm-up some deals are terminated (their
delete tasks are carried out by the miners), miners are SIGKILLed: one is wiped and restarted
empty, one stays down for good (full profile), one comes back with its data (full profile). The
keeper opens repair tasks for the shards that stop being proven and the other miners claim and
complete them. At the end every live file is downloaded from the miners and compared byte for
byte, and one table says what the network kept (with where the restores' time went: finding
the holder gone, the repairs, the soak's own look), with a line naming every goal missed:

  * every live file intact;
  * at least one lost shard restored by a repair, and every delete task of a terminated deal
    carried out;
  * no process that died unasked;
  * every lost shard restored (the run waits up to twelve epochs and two minutes; the chain
    opens the repairs of every shard of a miner that has stopped answering its challenges);
  * at least 99.9 % of the challenges to miners never killed answered and accepted;
  * every lost shard restored within three epochs of its loss: the chain's own epochs, from the
    block of the loss to the block completing its repair (under load the blocks slow down and an
    epoch lasts until its challenges are built, so the table gives the wall seconds beside them,
    bench/soak/soak_clock.py);
  * each live miner's resident memory and open descriptors at the end within 10 % of the
    values after the warm-up (each the lowest over 15 s, what the miner holds at rest; with a
    circuit relay, each sample once the circuits of the uploads or of the read-back before it
    have reached the relay's two-minute limit: a NAT'd miner holds each relayed connection,
    its buffers and threads, 1-2 MiB in all, until then, which is no growth).

The full profile exits with status 1 when any goal is missed, the ci profile only when one of
the first three is (the others are printed: they depend on the chain's draws and the machine's
load).

  bench/soak/soak.py [--profile ci|full|churn] [--miners N] [--files M] [-b build-dir]
                     [--churn-epochs E] [--challenges C] [--rotation R] [--proof-deadline S]
                     [--net loopback|netns] [--nat-share S] [--hole-punch] [--spare-nat-source]
                     [--keep]
                     [--stall-node LENGTH:EVERY[:RUN]] [--wrap COMMAND]

The ci profile (5 miners, 20 files up to 4 MiB, one kill and restore) is the ctest
network_soak; the full profile (30 miners, 200 files of 1 KiB to 64 MiB) and the churn profile
(300 miners, 500 files up to 16 MiB, forty epochs with three miners killed at each: one wiped,
the others back with their data an epoch later, every tenth epoch one down for good) are run by
hand. The network is loopback, or with --net netns (root only) each miner in a network namespace
of its own behind an internet link: 20-150 ms round trip, 0.5-1 % loss, 20-100 Mbit/s, a share
of them behind a NAT (bench/soak/soak_net.py); each miner may dial the run's own addresses
(-dial-allow), so a repair copies from a holder outside a NAT directly, as in the field. With NAT'd miners (--nat-share) the run has a
circuit relay (bench/soak/soak_relay) that they reserve on; fakenet's gateway publishes it and
reaches them through it (shards for repairs and downloads, upload relays, batch co-signatures);
the client uploads through an upload sidecar first, as the desktop shell does, and the table
says how the shards reached the NAT'd miners and the others: through the relay, direct (to a
NAT'd miner that would be a punched hole), or another way. The short profile's wiped miner is
then a NAT'd one. A hole punch needs addresses that the run's own are not (public ones); with
--hole-punch the NAT'd miners' routers and an uploader namespace, in which the client and its
sidecar run, get such addresses on the run's bridge (soak_net.py says which and why it is safe).

With --stall-node LENGTH:EVERY the chain node is stopped for LENGTH seconds every EVERY seconds
(SIGSTOP, then SIGCONT; at most 8 s each, always resumed; bench/soak/node_stall.py) from the
warm-up's end until the read-back of the files: what a node starved of processor time does to
the miners' proofs, without loading the machine. With LENGTH:EVERY:RUN the node runs only that
share of every tenth of a second of the LENGTH seconds (at most 30): slow answers and late
blocks rather than none. The table says how often it stalled.
"""
import argparse
import collections
import json
import os
import random
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from repair_log import acquisition_counts, read_ways, unreadable_sources
from soak_clock import ChainClock, ChainClockReader
from node_stall import NodeStall, parse_stall
from soak_net import NamespaceNet, can_run

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLIENT = os.path.join(ROOT, "bench", "soak", "soak_client.mjs")
MINER_FUNDS = "10000000000000000000000000"
# The storage emission pool the genesis funds: the epochs' mining budgets, out of which the
# automatic repair tasks' rewards come (a task without a reward is left by the miners).
# The port every miner listens on in its own namespace (nothing else listens there).
NETNS_PORT = 7000
# The port of the shard network's libp2p listener in a miner's namespace (with NAT'd miners).
NETNS_P2P_PORT = 7001
STORAGE_POOL = "1000000000000000000000000000"
OWNER_FUNDS = "1000000000000000000000000"
KIB = 1024
# The most pages of 200 a listing is read to (a gateway that never gives a short page does not
# hold the soak in a loop).
MAX_PAGES = 1000
MIB = 1024 * 1024

PROFILES = {
    "ci": {
        "miners": 5, "files": 20, "max_size": 4 * MIB, "owners": 4,
        "epoch": 30, "proof_deadline": 20, "challenges": 120,
        "wipe": 1, "stop": 0, "bounce": 0, "terminate": 3, "strict": False,
    },
    "full": {
        "miners": 30, "files": 200, "max_size": 64 * MIB, "owners": 8,
        "epoch": 30, "proof_deadline": 20, "challenges": 240,
        "wipe": 1, "stop": 1, "bounce": 1, "terminate": 20, "strict": True,
    },
    # The network at scale: churn for forty epochs, three miners killed at each (one wiped, the
    # others back with their data an epoch later, every tenth epoch one down for good). A block
    # builds at most eight challenges, so an epoch of 30 blocks holds 240 (a larger target only
    # makes the epoch wait for its generation); all but one go to the least recently challenged
    # miners, so each of the 300 is asked at least every epoch and a quarter and a wiped miner's
    # loss is found then, not at a weighted draw's whim. A lost holder is found when one of its
    # challenges expires, and the chain then asks for each of its other shards, due two proof
    # deadlines later: finding it takes that wait and three deadlines, most of a restore. The
    # miners poll their challenges every second and prove in a few, so a deadline of 10 s
    # leaves them time under load, and finds a lost holder half a minute sooner than 20 s.
    "churn": {
        "miners": 300, "files": 500, "max_size": 16 * MIB, "owners": 25,
        "epoch": 30, "proof_deadline": 10, "challenges": 240, "rotation": 239,
        "churn_epochs": 40, "kills": 3, "terminate": 20, "strict": True,
    },
}


# A relayed connection lasts at most the relay's circuit limit (RelayLimits::circuit_duration),
# plus a margin for the relay's reset to reach the miner.
RELAYED_CONNECTION_S = 120 + 10


def log(text):
    print(f"soak: {text}", flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get_json(url, timeout=10):
    with urllib.request.urlopen(url, timeout=timeout) as reply:
        return json.loads(reply.read())


def try_json(url, timeout=10):
    try:
        return get_json(url, timeout)
    except (urllib.error.URLError, OSError, ValueError):
        return None


def task_key(intent, segment, shard):
    """One key for a slot, however a view writes its intent id."""
    return (str(intent).removeprefix("intent_").removeprefix("0x").lower(), int(segment), int(shard))


def challenge_field(c, name, default=0):
    """A field of a challenge view in the protobuf JSON mapping (camel-case names, 64-bit
    numbers as text) or under its own name."""
    camel = name.split("_")[0] + "".join(w.title() for w in name.split("_")[1:])
    return c.get(camel, c.get(name, default))


def challenge_marks(challenges, lost_unix, slot, count=6, answered=frozenset()):
    """The first `count` challenges of a lost holder due at or after its loss, its storage
    challenges and its retrieval probes (a probe it misses sweeps it as a failed storage
    challenge does), by deadline: the seconds from the loss to each deadline, "p" for a probe,
    "x" when it closed without a proof of the holder's, "a" when it closed after the holder sent
    its proof (`answered`: the ids its log names, submitted_proofs), "*" for the lost slot's
    own storage challenge."""
    def own(c):
        return (challenge_field(c, "proof_type", "merkle-por") != "retrieval-probe"
                and (str(challenge_field(c, "intent_id", "")).lower().removeprefix("0x"),
                     int(challenge_field(c, "segment_id")), int(challenge_field(c, "shard_index")))
                == (str(slot[0]).lower().removeprefix("0x"), slot[1], slot[2]))

    def closed(c):
        if not challenge_field(c, "expired", False):
            return ""
        return "a" if challenge_id(c) in answered else "x"
    asked = sorted((c for c in challenges if int(challenge_field(c, "deadline_unix")) >= lost_unix),
                   key=lambda c: int(challenge_field(c, "deadline_unix")))[:count]
    return [f"{int(challenge_field(c, 'deadline_unix')) - lost_unix:.0f}"
            f"{'p' if challenge_field(c, 'proof_type', 'merkle-por') == 'retrieval-probe' else ''}"
            f"{closed(c)}{'*' if own(c) else ''}"
            for c in asked]


def challenge_id(c):
    return str(challenge_field(c, "challenge_id", "")).lower().removeprefix("0x")


def submitted_proofs(path):
    """The ids of the challenges a miner's log says it sent proofs for ("proofs submitted
    challenges=[...]"), in lower case; none when the log cannot be read. A proof sent just
    before a kill may land after it: such a challenge closed answered, not missed."""
    ids = set()
    try:
        with open(path, errors="replace") as f:
            for line in f:
                at = line.find("proofs submitted challenges=[")
                if at < 0:
                    continue
                listed = line[at + len("proofs submitted challenges=["):].split("]", 1)[0]
                ids.update(i.lower() for i in listed.split())
    except OSError:
        pass
    return ids


def gateway_relay_line(path):
    """The fakenet program's closing line of its reads of the miners behind a NAT ("gateway
    relay: ...", the last one of its log), without its newline; "" when it has none."""
    found = ""
    try:
        with open(path, errors="replace") as f:
            for line in f:
                if line.startswith("gateway relay: "):
                    found = line.rstrip("\n")
    except OSError:
        return ""
    return found


def first_failure(challenges, lost_unix, answered=frozenset()):
    """The deadline of a lost holder's first challenge due at or after its loss that closed
    without a proof of the holder's (`answered`, as challenge_marks takes it), a storage
    challenge or a retrieval probe: the chain finds the holder gone at its expiry, and either
    kind sweeps it. None when there is none."""
    due = [int(challenge_field(c, "deadline_unix")) for c in challenges
           if challenge_field(c, "expired", False) and challenge_id(c) not in answered
           and int(challenge_field(c, "deadline_unix")) >= lost_unix]
    return min(due) if due else None


def wait_until(what, test, deadline_s, every_s=0.5):
    """Polls `test` until it gives a true value, or fails with `what` after the deadline."""
    until = time.monotonic() + deadline_s
    while True:
        got = test()
        if got:
            return got
        if time.monotonic() > until:
            raise SystemExit(f"soak: timed out waiting for {what}")
        time.sleep(every_s)


class Proc:
    """A child process whose unasked end the soak notices."""

    def __init__(self, name, argv, log_path, stdin_text=None, env=None):
        self.name = name
        self.log_path = log_path
        self.asked_to_end = False
        out = open(log_path, "ab")
        self.popen = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin_text else subprocess.DEVNULL,
                                      stdout=out, stderr=subprocess.STDOUT, env=env)
        out.close()
        if stdin_text:
            self.popen.stdin.write(stdin_text.encode())
            self.popen.stdin.close()

    def alive(self):
        return self.popen.poll() is None

    def died_unasked(self):
        return not self.asked_to_end and self.popen.poll() is not None

    def end(self, sig=signal.SIGTERM):
        self.asked_to_end = True
        if self.alive():
            self.popen.send_signal(sig)
        try:
            self.popen.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.popen.kill()
            self.popen.wait()

    def usage(self):
        """(resident KiB, peak resident KiB, open descriptors) of the live process."""
        pid = self.popen.pid
        rss = hwm = 0
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        rss = int(line.split()[1])
                    elif line.startswith("VmHWM:"):
                        hwm = int(line.split()[1])
            fds = len(os.listdir(f"/proc/{pid}/fd"))
        except OSError:
            return None
        return rss, hwm, fds


def loopback_name():
    """A host name of this machine that resolves to a loopback address, and that address.

    The chain takes an endpoint whose host is a loopback address for one nobody else can reach:
    such a miner is never asked to serve or to repair. A host name is taken as public, so the
    miners register http://<name>:<port> and listen on the address the name resolves to."""
    names = [socket.gethostname()]
    try:
        with open("/etc/hosts") as f:
            for line in f:
                parts = line.split("#")[0].split()
                if len(parts) > 1 and parts[0].startswith("127."):
                    names += parts[1:]
    except OSError:
        pass
    for name in names:
        if name == "localhost" or name.endswith(".localhost"):
            continue
        try:
            ip = socket.gethostbyname(name)
        except OSError:
            continue
        if ip.startswith("127."):
            return name, ip
    raise SystemExit("soak: no host name of this machine resolves to a loopback address "
                     "(the miners need one for endpoints the chain takes as reachable)")


class Miner:
    def __init__(self, index, key, address, work, listen, url):
        self.index = index
        self.key = key
        self.address = address
        self.ip, self.port = listen
        self.url = url
        self.home = os.path.join(work, f"miner-{index:02d}")
        self.data = os.path.join(self.home, "data")
        self.proc = None
        self.role = "live"
        self.dead_since = None
        self.runs = []  # every Proc this miner ran
        self.warm = None  # usage after the warm-up
        self.extra = []  # further daemon flags (its shard network on the namespace network)

    def start(self, binary, gateway, chain_rpc, wrap=()):
        """Starts the daemon under `wrap` (the namespace it runs in, a profiler)."""
        os.makedirs(self.home, exist_ok=True)
        env = dict(os.environ, HOME=os.path.join(self.home, "home"),
                   ProgramData=os.path.join(self.home, "programdata"))
        argv = [*wrap, binary, "-gateway", gateway, "-chain-rpc", chain_rpc, "-key-stdin",
                "-data", self.data, "-addr", f"{self.ip}:{self.port}", "-endpoint", self.url,
                "-upload-auth", "enforce", "-min-free-disk", "0", "-disk-reserve", "0",
                "-capacity", "400000000000", "-prove-interval", "1s",
                "-repair-interval", "3s", "-repair-concurrency", "4",
                "-repair-task-timeout", "2m", *self.extra]
        self.proc = Proc(f"miner-{self.index:02d}", argv, os.path.join(self.home, "miner.log"),
                         stdin_text=self.key + "\n", env=env)
        self.runs.append(self.proc)


class Soak:
    def __init__(self, args, profile):
        self.args = args
        self.p = profile
        self.build = os.path.abspath(args.build)
        self.work = tempfile.mkdtemp(prefix="zelk-soak-")
        self.fakenet = None
        self.stall = None  # the chain node's stalls (--stall-node)
        self.miners = []
        self.t0 = time.monotonic()
        # (intent, segment, shard) -> (holder address, loss time, its wall-clock time beside the
        # chain's task times, the chain's height then): the slot's latest loss; restored: slot ->
        # the time it was restored
        self.lost = {}
        self.restored = {}
        self.restore_log = []  # every restored loss: (slot, loss time, wall-clock, restore time)
        # Beside each, the slot's completed task as the chain listed it then: a slot's next task
        # takes its predecessor's place in the chain's list.
        self.restore_tasks = []
        # And the loss it restored, as lost[slot] was then: a slot lost again after its restore
        # has its later loss there by the end.
        self.restore_losses = []
        self.losses = 0  # every loss, a slot lost again after its restore counting again
        self.task_seen = {}
        self.terminated = []
        self.failure_reasons = {}
        self.answered_cache = {}  # a lost holder's proofs sent, by its log (answered_by)
        self.evm_of = {}
        self.net = None  # the namespace network, when the run has one
        self.host = None  # the loopback host name and address, otherwise
        # With NAT'd miners: the run's circuit relay (soak_relay), its address, the upload
        # sidecar the client sends through, and the loopback sockets that NAT'd miners' endpoints
        # name (bound, never listening: whoever tries such an endpoint is refused at once, and no
        # other program can take its port meanwhile).
        self.relay = None
        self.relay_addr = ""
        self.relay_counts = ""
        self.sidecar = None
        self.sidecar_url = ""
        self.sidecar_token = ""
        self.held = []
        self.ways = None  # how the uploads' shards went (upload_ways)
        self.failed_uploads = []  # uploads the client gave up on, with their errors
        self.clock = ChainClock(profile["epoch"])  # the chain's heights and epochs as sampled
        self.clock_reader = None

    def wrap(self, m):
        """The command miner m runs under: its namespace on the namespace network, then the --wrap
        command ({home} standing for its folder)."""
        own = [part.replace("{home}", m.home) for part in shlex.split(self.args.wrap or "")]
        return (self.net.wrap(m.index) if self.net else []) + own

    def place(self, index):
        """Miner `index`'s listening address and the endpoint it registers. On loopback: a host
        name of this machine (an address's port from the system); on the namespace network: its
        namespace's address (a port of its own namespace, where nothing else listens)."""
        if self.net:
            link = self.net.links[index]
            if link.nat:
                # No endpoint others can use (as a miner at home registers): it is reached
                # through the relay alone.
                held = socket.socket()
                held.bind(("127.0.0.1", 0))
                self.held.append(held)
                return (link.inner_addr, NETNS_PORT), f"http://127.0.0.1:{held.getsockname()[1]}"
            return (link.inner_addr, NETNS_PORT), f"http://{link.addr}:{NETNS_PORT}"
        name, ip = self.host
        with socket.socket() as s:
            s.bind((ip, 0))
            port = s.getsockname()[1]
        return (ip, port), f"http://{name}:{port}"

    def elapsed(self):
        return time.monotonic() - self.t0

    # ---- start-up ----------------------------------------------------------------------
    def nat_run(self):
        """Whether the run has miners behind a NAT (and so its relay and sidecar)."""
        return bool(self.net) and any(link.nat for link in self.net.links)

    def p2p_flags(self, index):
        """With NAT'd miners every miner runs its shard network: a libp2p listener in its
        namespace (relays from the gateway's list); a NAT'd one announces its router's address as
        its public host, which refuses connections from outside, and its relay circuit."""
        if not self.nat_run():
            return []
        link = self.net.links[index]
        flags = ["-p2p-listen", f"/ip4/{link.inner_addr}/tcp/{NETNS_P2P_PORT}"]
        if link.nat:
            flags += ["-p2p-public-host", link.public_addr or link.addr]
        return flags

    def client_env(self):
        env = dict(os.environ)
        if self.sidecar_url:
            env.update(SOAK_SIDECAR=self.sidecar_url, SOAK_SIDECAR_TOKEN=self.sidecar_token)
            env["SOAK_RELAYED_ENDPOINTS"] = ",".join(
                m.url for m in self.miners if self.net.links[m.index].nat)
        return env

    def start_relay(self):
        """The run's circuit relay on the bridge's address: NAT'd miners reserve on it, the
        sidecar, the gateway and the other miners reach them through it."""
        log_file = open(os.path.join(self.work, "soak_relay.log"), "ab")
        self.relay = subprocess.Popen([os.path.join(self.build, "bench/soak_relay"),
                                       f"/ip4/{self.net.host_addr}/tcp/0"],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log_file)
        log_file.close()
        ready = self.relay.stdout.readline().decode().split()
        if len(ready) != 2 or ready[0] != "ready":
            self.relay.wait(timeout=30)
            raise SystemExit("soak: soak_relay did not start (see soak_relay.log)")
        self.relay_addr = ready[1]
        log(f"circuit relay {self.relay_addr}")

    def stop_relay(self):
        if self.relay is None:
            return
        try:
            self.relay.stdin.close()
            self.relay_counts = self.relay.stdout.read().decode().strip()
            self.relay.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.relay.kill()
            self.relay.wait()
        self.relay = None

    def start_sidecar(self, binary):
        """The upload sidecar the desktop shell runs beside its page, on a loopback port."""
        self.sidecar_token = os.urandom(16).hex()
        env = dict(os.environ, OSTREL_UPLOAD_SIDECAR_TOKEN=self.sidecar_token)
        path = os.path.join(self.work, "upload-sidecar.log")
        self.sidecar = Proc("upload-sidecar", [*self.net.wrap_uploader(), binary, "upload-sidecar",
                                               "-gateway", self.gateway, "-http-listen", "127.0.0.1:0",
                                               "-idle-timeout", "0"],
                            path, env=env)

        def listening():
            if self.sidecar.died_unasked():
                raise SystemExit("soak: the upload sidecar ended at start:\n" + open(path).read())
            for line in open(path, errors="replace"):
                if "upload-sidecar listening on " in line:
                    return line.rsplit(" ", 1)[-1].strip()
            return None
        self.sidecar_url = "http://" + wait_until("the upload sidecar to listen", listening, 60)
        log(f"upload sidecar {self.sidecar_url}")

    def client(self, *argv, timeout=3600):
        wrap = self.net.wrap_uploader() if self.net else []
        out = subprocess.run([*wrap, "node", CLIENT, *argv], capture_output=True, text=True,
                             timeout=timeout, env=self.client_env())
        if out.returncode != 0:
            raise SystemExit(f"soak: client {argv[0]} failed:\n{out.stdout}\n{out.stderr}")
        return out.stdout

    def genesis(self, miner_keys, owner_keys, treasury):
        accounts = [{"address": treasury["address"], "coins": [{"denom": "wei", "amount": STORAGE_POOL}]}]
        accounts += [{"address": k["address"], "coins": [{"denom": "wei", "amount": MINER_FUNDS}]} for k in miner_keys]
        accounts += [{"address": k["address"], "coins": [{"denom": "wei", "amount": OWNER_FUNDS}]} for k in owner_keys]
        epoch = self.p["epoch"]
        params = {
            "epoch_interval_seconds": epoch,
            "proof_deadline_seconds": self.p["proof_deadline"],
            "epoch_challenges": self.p["challenges"],
            **({"challenge_rotation_slots": self.p["rotation"]} if "rotation" in self.p else {}),
            "miner_announce_min_free_interval_seconds": min(15, epoch),
            "retrieval_probe_deadline_seconds": max(1, epoch // 3),
            # A claim whose miner could not rebuild the shard lapses within an epoch, for another
            # miner to take; a task lives for the whole wait for the restores, so that one left
            # unclaimed a while is not closed and opened again.
            "repair_claim_window_seconds": epoch,
            "repair_deadline_seconds": 12 * epoch,
        }
        return {"chain_id": "zelk-testnet-v2", "accounts": accounts,
                "app_state": {"storagev2": {"params": params, "tokenomics": {
                    "funding_source": treasury["address"], "storage_pool": STORAGE_POOL,
                    "foundation_address": treasury["address"], "retrieval_address": treasury["address"],
                    "airdrop_address": treasury["address"]}}}}

    def start_chain(self, genesis):
        path = os.path.join(self.work, "genesis.json")
        with open(path, "w") as f:
            json.dump(genesis, f)
        # A block a second: a block's time moves on by at least a second, so faster blocks
        # would run the chain's clock (epochs, proof deadlines) ahead of the miners' own.
        argv = [os.path.join(self.build, "testing/fakenet/fakenet"), "-node", "-genesis", path,
                "-block-interval", "1s", "-listen", f"{self.net.host_addr if self.net else '127.0.0.1'}:0"]
        if self.relay_addr:
            argv += ["-relay", self.relay_addr]
        self.fakenet = Proc("fakenet", argv, os.path.join(self.work, "fakenet.log"))
        urls = {}

        def listening():
            with open(self.fakenet.log_path) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 2 and parts[1].startswith("http://"):
                        urls[parts[0]] = parts[1]
            if self.fakenet.died_unasked():
                raise SystemExit("soak: fakenet ended at start:\n" + open(self.fakenet.log_path).read())
            return len(urls) == 3

        wait_until("fakenet to listen", listening, 60)
        self.gateway = urls["gateway"]
        self.chain_rpc = urls["chain-rpc"]
        self.clock_reader = ChainClockReader(self.chain_rpc, self.clock)

    def registered(self, m):
        record = try_json(f"{self.gateway}/miners/{m.address}")
        if self.net and self.net.links[m.index].nat:
            # Its endpoint reaches nobody: announced with its relay circuit.
            circuit = any("/p2p-circuit" in a for a in (record or {}).get("peer_addrs", []))
            return (record is not None and record.get("status") == "active" and
                    int(record.get("last_announced_at_unix", 0)) > 0 and circuit)
        status = try_json(f"{m.url}/status")
        # Registered, and announced: a miner takes repairs only with a fresh provider record.
        return (record is not None and record.get("status") == "active" and
                int(record.get("last_announced_at_unix", 0)) > 0 and status is not None)

    # ---- the run -----------------------------------------------------------------------
    def jobs(self, owners):
        rng = random.Random(72)
        jobs = []
        for i in range(self.p["files"]):
            # Sizes spread evenly over the logarithm from 1 KiB to the profile's largest.
            low, high = 10, self.p["max_size"].bit_length() - 1
            size = int(2 ** rng.uniform(low, high)) if i > 1 else (KIB if i == 0 else self.p["max_size"])
            jobs.append({"name": f"soak-{i:03d}.bin", "size": size, "seed": 1000 + i,
                         "private": i % 3 == 2, "owner": owners[i % len(owners)]["key"]})
        return jobs

    def miner_record(self, m):
        return try_json(f"{self.gateway}/miners/{m.address}") or {}

    def counts(self, m):
        r = self.miner_record(m)
        return int(r.get("proof_success", 0)), int(r.get("proof_failure", 0))

    def pending_challenges(self, m):
        doc = try_json(f"{self.gateway}/challenges?pending=true&miner={m.address}&limit=1000&offset=0")
        return len(doc.get("challenges", [])) if doc else 0

    def slots(self, intent):
        """The intent's slot rows, each with "holder": the 0x address of its miner."""
        doc = try_json(f"{self.gateway}/intents/{intent}/shards") or {}
        rows = doc.get("shards", [])
        for r in rows:
            addr = r.get("miner_address", "")
            if addr not in self.evm_of:
                for m in (try_json(f"{self.gateway}/miners") or {}).get("miners", []):
                    self.evm_of[m["miner_address"]] = m.get("miner_address_evm", "").lower()
            r["holder"] = self.evm_of.get(addr, addr)
        return rows

    def height(self):
        """The chain's height now (a sample of its clock too)."""
        got = self.clock_reader.sample() if self.clock_reader else None
        if got:
            return got[1]
        doc = try_json(f"{self.gateway}/status") or {}
        return int(doc.get("height", 0))

    def wait_blocks(self, what, blocks, during=None, every_s=5):
        """Waits for `blocks` blocks, calling `during` every `every_s` seconds meanwhile."""
        start = self.height()
        last = [time.monotonic()]

        def reached():
            if during and time.monotonic() - last[0] >= every_s:
                during()
                last[0] = time.monotonic()
            return self.height() >= start + blocks
        wait_until(what, reached, 10 * blocks + 120, 1)

    def repair_tasks(self):
        tasks, offset = [], 0
        for _ in range(MAX_PAGES):
            doc = try_json(f"{self.gateway}/repairs/chain?limit=200&offset={offset}")
            if not doc:
                return tasks
            page = doc.get("tasks", [])
            tasks += page
            if len(page) < 200:
                return tasks
            offset += len(page)
        return tasks

    def victims(self, held, count):
        """The miners to kill: those holding the most shards of live files, taken only while the
        ones taken together leave every live segment at least four of its six shards. The 4 + 2
        code loses a segment with a third shard; one miner holds up to two shards of a segment,
        so two miners killed at once could otherwise take a file beyond what the network is
        built to survive (and hold back the repair of every segment they share until one of
        them is back)."""
        down = {}
        chosen = []
        order = sorted(self.miners, key=lambda m: -len(held.get(m.address, [])))
        if self.nat_run():
            natted = [m for m in order if self.net.links[m.index].nat and held.get(m.address)]
            if self.args.spare_nat_source and natted:
                # The NAT'd miner holding most stays up: it is a source of the repairs, read
                # only through the gateway's relay, in every run alike.
                log(f"miner-{natted[0].index:02d} spared (behind a NAT; it holds "
                    f"{len(held[natted[0].address])} shards of live files)")
                order = [m for m in order if m is not natted[0]]
                natted = natted[1:]
            # The first (the wiped one) behind a NAT: its shards are restored like the others'.
            order = natted[:1] + [m for m in order if m not in natted[:1]]
        for m in order:
            if len(chosen) == count:
                break
            mine = {}
            for intent, segment, _ in held.get(m.address, []):
                mine[(intent, segment)] = mine.get((intent, segment), 0) + 1
            if any(down.get(seg, 0) + n > 2 for seg, n in mine.items()):
                continue
            for seg, n in mine.items():
                down[seg] = down.get(seg, 0) + n
            chosen.append(m)
        return chosen

    def holdings(self, intents):
        """miner address -> the slots of `intents` it holds, as the chain's slot rows say."""
        held = {}
        for intent in intents:
            for s in self.slots(intent):
                held.setdefault(s["holder"], []).append((intent, s["segment_id"], s["shard_index"]))
        return held

    def lose(self, slot, holder, height):
        """A slot's copy gone with its holder (wiped, or down for good) at the chain's `height`."""
        if slot in self.lost and slot not in self.restored:
            return  # still lost since an earlier loss
        self.lost[slot] = (holder, time.monotonic(), time.time(), height)
        self.restored.pop(slot, None)
        self.losses += 1

    def open_losses(self):
        return [slot for slot in self.lost if slot not in self.restored]

    def kill(self, m, role, held):
        if any(slot in self.lost and slot not in self.restored and self.lost[slot][0] != m.address
               for slot in held.get(m.address, [])):
            # A slot lost on another miner that this one holds now was restored onto it by a
            # repair the soak has not seen yet: counted now, while its holder is still live,
            # before the slot is lost anew with it (wiped or stopped) or its holder is down for
            # a while (bounced). Otherwise that first loss would stay open until the slot's next
            # restore, or the holder's return, and be timed by both.
            self.restores_done()
        m.proc.end(signal.SIGKILL)
        m.role = role
        m.dead_since = time.monotonic()
        if role in ("wipe", "stop"):
            height = self.height()
            for slot in held.get(m.address, []):
                self.lose(slot, m.address, height)
        if role == "wipe":
            shutil.rmtree(m.data, ignore_errors=True)
        log(f"miner-{m.index:02d} SIGKILLed ({role}; it held {len(held.get(m.address, []))} shards of live files)")

    def restart(self, m, binary):
        m.start(binary, self.gateway, self.chain_rpc, self.wrap(m))
        log(f"miner-{m.index:02d} restarted ({'empty' if m.role == 'wipe' else 'with its data'})")

    def one_round(self, binary, live_intents):
        """The short profiles' faults: the miners holding the most shards of live files are
        killed at once (wiped, down for good, back with their data) and the ones that come back
        start again after an epoch down."""
        p = self.p
        held = self.holdings(live_intents)
        plan = ["wipe"] * p["wipe"] + ["stop"] * p["stop"] + ["bounce"] * p["bounce"]
        for m, role in zip(self.victims(held, len(plan)), plan):
            self.kill(m, role, held)
        self.wait_blocks("an epoch with the miners down", p["epoch"])
        for m in self.miners:
            if m.role in ("wipe", "bounce"):
                self.restart(m, binary)

    def churn(self, binary, live_intents):
        """Churn for `churn_epochs` epochs: at each epoch's start the miners killed at the last
        one come back, then `kills` miners drawn at random are SIGKILLed: one wiped (back empty
        an epoch later), the others back with their data, every tenth epoch one down for good.
        A draw is taken only while it leaves every live segment at least four of its six shards
        counting the shards still lost; the restores are looked for all along."""
        p = self.p
        rng = random.Random(93)
        down = []
        for epoch in range(p["churn_epochs"]):
            for m in down:
                if m.role != "stop":
                    self.restart(m, binary)
            held = self.holdings(live_intents)
            missing = {}
            for intent, segment, _ in self.open_losses():
                missing[(intent, segment)] = missing.get((intent, segment), 0) + 1
            plan = ["wipe"] + ["bounce"] * (p["kills"] - 1)
            if epoch % 10 == 9:
                plan[-1] = "stop"
            candidates = [m for m in self.miners if m.proc.alive()]
            rng.shuffle(candidates)
            down = []
            for m in candidates:
                if len(down) == len(plan):
                    break
                mine = {}
                for intent, segment, _ in held.get(m.address, []):
                    mine[(intent, segment)] = mine.get((intent, segment), 0) + 1
                if any(missing.get(seg, 0) + n > 2 for seg, n in mine.items()):
                    continue
                for seg, n in mine.items():
                    missing[seg] = missing.get(seg, 0) + n
                down.append(m)
            for m, role in zip(down, plan):
                self.kill(m, role, held)
            log(f"churn epoch {epoch + 1} of {p['churn_epochs']} at {self.elapsed():.0f} s: "
                f"{len(self.open_losses())} shards lost now, {len(self.restore_log)} of {self.losses} restored")
            self.wait_blocks("an epoch of churn", p["epoch"], during=self.restores_done)
        for m in down:
            if m.role != "stop":
                self.restart(m, binary)

    def restores_done(self):
        """Looks for restored slots; true once every lost slot is. A lost slot is restored once
        its committed holder is a live miner other than the one it was lost on. A slot moves to
        a new holder only with the completion of its repair task: the slots of an intent are read
        once one of its lost slots has a completed task (one read of the task list instead of
        every intent's slots at each look, which kept the soak seconds behind the chain)."""
        self.height()  # the chain's clock sampled at every look
        by_addr = {m.address: m for m in self.miners}

        def holder_ok(addr):
            m = by_addr.get(addr)
            return m is not None and m.role != "stop" and m.proc.alive()

        completed = {task_key(t.get("intent_id", ""), t.get("segment_index", 0), t.get("shard_index", 0)): t
                     for t in self.repair_tasks() if t.get("status") == "completed"}
        by_intent = {}
        for slot in self.open_losses():
            if task_key(*slot) in completed:
                by_intent.setdefault(slot[0], []).append(slot)
        for intent, slots in by_intent.items():
            rows = {(intent, r["segment_id"], r["shard_index"]): r for r in self.slots(intent) if r.get("committed")}
            for slot in slots:
                r = rows.get(slot)
                if r is None:
                    continue
                addr = r["holder"]
                if addr != self.lost[slot][0] and holder_ok(addr):
                    self.note_restore(slot, time.monotonic(), completed[task_key(*slot)])
        dead = self.check_deaths()
        if dead:
            raise SystemExit(f"soak: died unasked: {', '.join(dead)}")
        return not self.open_losses()

    def note_restore(self, slot, now, task):
        """The slot's open loss restored at `now` by the completed `task`."""
        loss = self.lost[slot]
        self.restored[slot] = now
        self.restore_log.append((slot, loss[1], loss[2], now))
        self.restore_tasks.append(task)
        self.restore_losses.append(loss)

    def check_deaths(self):
        dead = [p.name for p in self.all_procs() if p.died_unasked()]
        return dead

    def all_procs(self):
        procs = [self.fakenet] if self.fakenet else []
        if self.sidecar:
            procs.append(self.sidecar)
        for m in self.miners:
            procs += m.runs
        return procs

    def after_relayed_connections(self, since):
        """With a circuit relay, waits until the relayed connections opened by the burst that
        ended at `since` (the run's monotonic clock) have reached the relay's limit."""
        if self.relay is not None:
            time.sleep(max(0.0, since + RELAYED_CONNECTION_S - time.monotonic()))

    def sample_usage(self, window_s=15):
        """Each live miner's (resident KiB, peak resident KiB, open descriptors) at rest: the
        lowest resident size and descriptor count of a sample a second over `window_s`, with the
        peak of the last sample. A miner gives its free heap back every 10 s, and the blocks of a
        proof or a repair under way are no growth: one sample would catch whatever that second
        held, the lowest is what the miner keeps."""
        out = {}
        until = time.monotonic() + window_s
        while True:
            for m in self.miners:
                if not (m.proc and m.proc.alive()):
                    continue
                u = m.proc.usage()
                if u is None:
                    continue
                seen = out.get(m.index)
                out[m.index] = u if seen is None else (min(seen[0], u[0]), u[1], min(seen[2], u[2]))
            if time.monotonic() >= until:
                return out
            time.sleep(1)

    def run(self):
        p = self.p
        log(f"profile {self.args.profile}: {p['miners']} miners, {p['files']} files up to "
            f"{p['max_size'] // KIB} KiB, epochs of {p['epoch']} s, work dir {self.work}")
        if self.args.net == "netns":
            self.net = NamespaceNet(p["miners"], self.args.nat_share, 93,
                                    os.path.join(self.build, "bench/soak_links"),
                                    os.path.join(self.work, "soak_links.log"), log,
                                    punch=self.args.hole_punch)
            self.net.open()
            if self.nat_run():
                self.start_relay()
        keys = json.loads(self.client("keys", str(p["miners"] + p["owners"] + 1), "72"))["keys"]
        miner_keys, owner_keys = keys[:p["miners"]], keys[p["miners"]:-1]
        self.start_chain(self.genesis(miner_keys, owner_keys, keys[-1]))
        binary = os.path.join(self.build, "cmd/zelk-miner/zelk-miner")
        if not self.net:
            self.host = loopback_name()
        if self.nat_run():
            self.start_sidecar(binary)
        for i, k in enumerate(miner_keys):
            m = Miner(i, k["key"], k["address"], self.work, *self.place(i))
            m.extra = self.p2p_flags(i) + (["-dial-allow", self.net.block] if self.net else [])
            m.start(binary, self.gateway, self.chain_rpc, self.wrap(m))
            self.miners.append(m)
        waiting = list(self.miners)

        def all_registered():
            waiting[:] = [m for m in waiting if not self.registered(m)]
            return not waiting
        try:
            wait_until("every miner to register", all_registered, 240 + p["miners"], 1)
        except SystemExit as stop:
            if not str(stop).startswith("soak: timed out"):
                raise  # a stop from outside
            names = ", ".join(f"miner-{m.index:02d}" + (" (behind NAT)" if self.net and self.net.links[m.index].nat else "")
                              for m in waiting[:20])
            raise SystemExit(f"soak: {len(waiting)} miners never registered and announced: {names}")
        log(f"{len(self.miners)} miners registered at {self.elapsed():.0f} s")

        jobs = self.jobs(owner_keys)
        jobs_path = os.path.join(self.work, "jobs.json")
        uploaded_path = os.path.join(self.work, "uploaded.json")
        with open(jobs_path, "w") as f:
            json.dump(jobs, f)
        self.client("upload", self.gateway, jobs_path, uploaded_path)
        files = json.load(open(uploaded_path))["files"]
        failed_uploads = [f for f in files if "error" in f]
        self.failed_uploads = failed_uploads
        for f in failed_uploads:
            log(f"upload of {f['name']} failed: {f['error']}")
        files = [f for f in files if "error" not in f]
        log(f"{len(files)} of {len(jobs)} files uploaded and finalised at {self.elapsed():.0f} s")
        if self.sidecar:
            self.ways = self.upload_ways(files, json.load(open(uploaded_path)).get("sidecar", []))
            log(self.ways_text())

        # Warm-up: an epoch of challenges and proofs (a block moves the chain's time on by a
        # second at least).
        start_counts = {m.index: self.counts(m) for m in self.miners}
        uploaded_at = time.monotonic()
        self.wait_blocks("an epoch of proofs", p["epoch"])
        self.after_relayed_connections(uploaded_at)
        for idx, u in self.sample_usage().items():
            self.miners[idx].warm = u
        log(f"warm-up done at {self.elapsed():.0f} s")

        # Deals terminated: their delete tasks go to the holders.
        rng = random.Random(7)
        doomed = rng.sample(files, min(p["terminate"], len(files)))
        for f in doomed:
            f["terminated"] = True
        owners_of = {j["name"]: j["owner"] for j in jobs}
        term_path = os.path.join(self.work, "terminate.json")
        with open(term_path, "w") as out:
            json.dump([{"intent_id": f["intent_id"], "owner": owners_of[f["name"]]} for f in doomed], out)
        self.client("terminate", self.gateway, term_path)
        log(f"{len(doomed)} deals terminated at {self.elapsed():.0f} s")
        live_files = [f for f in files if not f.get("terminated")]
        live_intents = {f["intent_id"] for f in live_files}

        if self.args.stall_node:
            length, every, run = self.args.stall_node
            self.stall = NodeStall(self.fakenet.popen.pid, length, every, run, log)
            self.stall.start()
            log(f"chain node stalls from {self.elapsed():.0f} s: {length:g} s every {every:g} s"
                + (f", running {100 * run:g} % of it" if run else ""))

        if p.get("churn_epochs"):
            self.churn(binary, live_intents)
        else:
            self.one_round(binary, live_intents)
        restores_done = self.restores_done

        # The chain finds a miner gone by its expired challenges and then opens the repairs of all
        # its shards; the wait is long enough for the slow path (a shard's own challenge); a
        # shard still lost at its end is reported in the table, not hidden by a time-out.
        try:
            wait_until(f"{len(self.open_losses())} lost shards to be restored", restores_done, 12 * p["epoch"] + 120, 1)
        except SystemExit as timed_out:
            if self.check_deaths():
                raise
            log(str(timed_out).removeprefix("soak: "))
        log(f"{len(self.restore_log)} of {self.losses} lost shards restored at {self.elapsed():.0f} s")

        # Delete tasks of the terminated deals: each done by its miner.
        doomed_ids = {f["intent_id"] for f in doomed}
        # The miner stopped for good never carries out its tasks: they wait for the chain's own
        # end of them, and are not counted here.
        gone = set()
        for m in self.miners:
            if m.role == "stop":
                gone.add(m.address)
        for m in (try_json(f"{self.gateway}/miners") or {}).get("miners", []):
            if m.get("miner_address_evm", "").lower() in gone:
                gone.add(m["miner_address"])

        def delete_tasks():
            done = pending = 0
            for status in ("completed", "pending"):
                offset = 0
                for _ in range(MAX_PAGES):
                    doc = try_json(f"{self.gateway}/delete-tasks?status={status}&limit=200&offset={offset}") or {}
                    page = doc.get("tasks", [])
                    for t in page:
                        if t.get("intent_id", "").removeprefix("intent_") not in doomed_ids:
                            continue
                        if t.get("miner_address", "") in gone:
                            continue
                        if status == "completed":
                            done += 1
                        else:
                            pending += 1
                    if len(page) < 200:
                        break
                    offset += len(page)
            return done, pending

        try:
            self.deletes = wait_until("the delete tasks to be carried out", lambda: (lambda d: d if d[1] == 0 and d[0] > 0 else None)(delete_tasks()), 600, 3)
        except SystemExit as timed_out:
            log(str(timed_out).removeprefix("soak: "))
            self.deletes = delete_tasks()
        log(f"{self.deletes[0]} delete tasks done at {self.elapsed():.0f} s")

        # One more epoch of proofs with every live miner holding its shards.
        self.wait_blocks("an epoch of proofs after the restores", p["epoch"])

        # Every live file read back from the miners, the chain node running throughout.
        if self.stall:
            self.stall.stop()
            log(self.stall.text())
        live_path = os.path.join(self.work, "live.json")
        with open(live_path, "w") as f:
            json.dump({"files": live_files}, f)
        intact_path = os.path.join(self.work, "intact.json")
        self.client("download", self.gateway, live_path, intact_path, jobs_path)
        self.intact = json.load(open(intact_path))["files"]
        # Only files that were uploaded can be read back: an upload that failed is its own line.
        self.expected = len(live_files)
        self.files_total = len(jobs)
        self.after_relayed_connections(time.monotonic())
        self.final_usage = self.sample_usage()
        self.tasks = self.repair_tasks()
        self.deaths = self.check_deaths()
        return self.report(start_counts)

    def upload_ways(self, files, sidecar):
        """How the finalised files' shards reached their miners, split by whether the miner is
        behind a NAT: through the sidecar over a direct libp2p connection (to a NAT'd miner: a
        punched hole, since it takes no connection from outside) or through the relay, and the
        shards that took another way (the sidecar refused them; the engine sent them on: to a NAT'd
        miner, whose endpoint nobody can use, through the gateway's relay, which reaches it over
        its relay circuit; to the others over HTTP). Counted against the chain's slots of each
        file."""
        nat_of = {m.address: self.net.links[m.index].nat for m in self.miners}
        went = {}
        refusals = {}
        for e in sidecar:
            key = task_key(e.get("intent_id", ""), e.get("segment_id", 0), e.get("shard_index", 0))
            if e.get("path"):
                went[key] = e["path"]
            else:
                refusals[e.get("code", "?")] = refusals.get(e.get("code", "?"), 0) + 1
        ways = {"nat": {}, "other": {}, "refusals": refusals}
        for f in files:
            for r in self.slots(f["intent_id"]):
                side = "nat" if nat_of.get(r["holder"]) else "other"
                path = went.get(task_key(f["intent_id"], r["segment_id"], r["shard_index"]), "another way")
                ways[side][path] = ways[side].get(path, 0) + 1
        return ways

    def ways_text(self):
        w = self.ways

        def line(side):
            c = w[side]
            other = "by the gateway's relay (over the relay circuit)" if side == "nat" else "over HTTP"
            return (f"{sum(c.values())} shards: {c.get('p2p-relay', 0)} through the relay, "
                    f"{c.get('p2p-direct', 0)} direct" + (" (a punched hole)" if side == "nat" else "") +
                    f", {c.get('another way', 0)} {other} after the sidecar refused them")
        refused = ", ".join(f"{k} x{v}" for k, v in sorted(w["refusals"].items())) or "none"
        return (f"uploads to NAT'd miners: {line('nat')}; to the others: {line('other')}; "
                f"sidecar refusals along the way: {refused}")

    # ---- the table ---------------------------------------------------------------------
    def report(self, start_counts):
        p = self.p
        rows = []
        asked_total = accepted_total = 0
        for m in self.miners:
            success, failure = self.counts(m)
            s0, f0 = start_counts[m.index]
            pending = self.pending_challenges(m) if m.proc.alive() else 0
            asked = (success - s0) + (failure - f0) + pending
            accepted = success - s0
            if m.role == "live":
                asked_total += asked - pending
                accepted_total += accepted
            reasons = self.reasons(m)
            warm, end = m.warm, self.final_usage.get(m.index)
            rows.append((m, asked, accepted, failure - f0, reasons, warm, end))
        requested = len(self.tasks)
        completed = [t for t in self.tasks if t.get("status") == "completed"]
        durations = sorted(restored - lost for _, lost, _, restored in self.restore_log)
        epoch = p["epoch"]
        intact = sum(1 for f in self.intact if f["intact"])

        print()
        print(f"network soak ({self.args.profile}): {len(self.miners)} miners, {self.files_total} files ({self.files_total - len(self.failed_uploads) - self.expected} deals terminated), epochs of {epoch} s, {self.elapsed():.0f} s in all")
        print(f"{'miner':<9} {'role':<7} {'asked':>6} {'accepted':>9} {'failed':>7} {'rss warm':>9} {'rss end':>9} {'peak rss':>9} {'fds warm':>9} {'fds end':>8}  failure reasons")
        for m, asked, accepted, failed, reasons, warm, end in rows:
            def kib(x):
                return f"{x / 1024:.0f} MiB" if x else "-"
            w = warm or (0, 0, 0)
            e = end or (0, 0, 0)
            print(f"miner-{m.index:02d} {m.role:<7} {asked:>6} {accepted:>9} {failed:>7} {kib(w[0]):>9} {kib(e[0]):>9} {kib(e[1]):>9} {w[2] or '-':>9} {e[2] or '-':>8}  {reasons or '-'}")
        share = accepted_total / asked_total if asked_total else 0.0
        print(f"challenges to miners never killed: {accepted_total} of {asked_total} accepted ({100 * share:.2f} %)")
        if self.stall:
            print(self.stall.text())
        median = statistics.median(durations) if durations else 0
        worst = durations[-1] if durations else 0
        print(f"repairs: {requested} requested, {len(completed)} completed; lost shards restored {len(self.restore_log)} of {self.losses}; loss to restore median {median:.0f} s, worst {worst:.0f} s ({worst / epoch:.1f} epochs of {epoch} s)")
        chain = self.chain_restores()
        print(self.chain_restore_text(chain))
        by_status = {}
        for t in self.tasks:
            key = f"{t.get('status')}/{t.get('reason')}/reward {'0' if t.get('reward', '0') in ('', '0') else '>0'}"
            by_status[key] = by_status.get(key, 0) + 1
        print("repair tasks: " + (", ".join(f"{k} x{v}" for k, v in sorted(by_status.items())) or "none"))
        print(self.restore_phases())
        print(self.acquisitions_text())
        for line in self.slowest_restores():
            print(line)
        unrestored = self.unrestored()
        if unrestored:
            print(unrestored)
        print(f"files intact: {intact} / {self.expected}")
        if self.failed_uploads:
            print(f"uploads that failed: {len(self.failed_uploads)} of {self.files_total}")
            for f in self.failed_uploads:
                print(f"  {f['name']}: {f['error']}")
        for f in self.intact:
            if not f["intact"]:
                print(f"  {f['name']}: {f['error']}")
        print(f"delete tasks done: {self.deletes[0]} (still pending: {self.deletes[1]})")
        print(f"processes that died unasked: {', '.join(self.deaths) or 'none'}")
        if self.ways:
            print(self.ways_text())

        # What the run must show (integrity: the ci profile's pass) and what it aims at (the
        # full profile passes only with both).
        must, aims = [], []
        if intact != self.expected:
            must.append("files intact below 100 %")
        if self.losses and not self.restore_log:
            must.append("no lost shard restored")
        if len(self.restore_log) != self.losses:
            aims.append("lost shards not restored")
        if self.deaths:
            must.append("a process died unasked")
        if self.failed_uploads:
            must.append(f"{len(self.failed_uploads)} upload(s) failed")
        if self.ways:
            if not self.ways["nat"]:
                aims.append("no upload reached a NAT'd miner")
            # A refusal of the request's own shape is the client's fault, never the network's.
            malformed = sum(v for k, v in self.ways["refusals"].items() if k in ("invalid_data", "invalid_request"))
            if malformed:
                must.append(f"the sidecar refused {malformed} shard(s) as malformed requests")
        if self.deletes[1]:
            must.append("delete tasks of terminated deals left pending")
        if share < 0.999:
            aims.append("challenges accepted below 99.9 %")
        # Three of the chain's epochs (the seconds when its clock was not sampled): under load
        # an epoch lasts until its challenges are built, longer than its nominal seconds.
        chain_worst = max((c[1] for c in chain if c), default=0)
        if chain_worst > 3:
            aims.append(f"a lost shard took over three of the chain's epochs to restore ({chain_worst:.2f})")
        if any(c is None and r[3] - r[1] > 3 * epoch for c, r in zip(chain, self.restore_log)):
            aims.append("a lost shard the chain's clock cannot place took over three epochs to restore")
        for m, _, _, _, _, warm, end in rows:
            if m.role == "live" and warm and end:
                if end[0] > 1.1 * warm[0] or end[2] > 1.1 * warm[2] + 1:
                    aims.append(f"miner-{m.index:02d} grew from {warm[0]} KiB / {warm[2]} fds to {end[0]} KiB / {end[2]} fds")
        goals = must + aims
        print("goals: " + ("all met" if not goals else "NOT MET: " + "; ".join(goals)))
        return 1 if must or (p["strict"] and aims) else 0

    def restoring_tasks(self):
        """Each restore of the log with the task that restored it: the one listed when the restore
        was seen, else the slot's first task completed after its loss in the last list, or None."""
        tasks = {}
        for t in self.tasks:
            if t.get("status") == "completed":
                key = task_key(t.get("intent_id", ""), t.get("segment_index", 0), t.get("shard_index", 0))
                tasks.setdefault(key, []).append(t)
        out = []
        for restore, seen in zip(self.restore_log, self.restore_tasks):
            slot, _, lost_unix, _ = restore
            if int(seen.get("completed_at_unix", 0)) >= lost_unix - 1:
                out.append((restore, seen))
                continue
            after = sorted((t for t in tasks.get(task_key(*slot), [])
                            if int(t.get("completed_at_unix", 0)) >= lost_unix - 1),
                           key=lambda t: int(t.get("completed_at_unix", 0)))
            out.append((restore, after[0] if after else None))
        return out

    def chain_restores(self):
        """Each restore on the chain's clock, from the loss to the block completing its repair:
        (blocks, epochs, height at the loss, height of the completion, seconds to the soak's
        look), the epochs the chain's own (their index and how far into one) rather than the
        nominal epoch's seconds; None for a restore the chain's clock cannot place."""
        out = []
        for ((slot, lost, lost_unix, at), task), loss in zip(self.restoring_tasks(), self.restore_losses):
            completed = int(task.get("completed_at_unix", 0)) if task else 0
            lost_height = loss[3]
            done_height = self.clock.height_at(completed) if completed else 0
            if not completed or not lost_height or not done_height:
                out.append(None)
                continue
            out.append((done_height - lost_height, self.clock.epochs_at(completed) - self.clock.epochs_at(lost_unix),
                        lost_height, done_height, at - lost))
        return out

    def epoch_lengths(self):
        """The run's whole epochs as the chain ran them: (seconds, blocks) of each."""
        starts = sorted(self.clock.starts.items())
        return [(b - a, self.clock.height_at(b) - self.clock.height_at(a))
                for (_, a), (_, b) in zip(starts, starts[1:])]

    def chain_restore_text(self, chain):
        """The restores on the chain's clock, and how long the run's epochs were."""
        placed = len(chain)
        chain = [c for c in chain if c]
        if not chain:
            return "loss to restore on the chain's clock: not sampled"
        blocks = sorted(c[0] for c in chain)
        epochs = sorted(c[1] for c in chain)
        worst = max(chain, key=lambda c: c[1])
        lengths = self.epoch_lengths()
        spread = (f"; the run's epochs {min(s for s, _ in lengths)}-{max(s for s, _ in lengths)} s, "
                  f"{min(b for _, b in lengths)}-{max(b for _, b in lengths)} blocks") if lengths else ""
        return (f"loss to restore on the chain's clock ({len(chain)} of {placed} restores, the loss's block to "
                f"the repair's): median {statistics.median(blocks):.0f} blocks, {statistics.median(epochs):.2f} epochs; "
                f"worst {worst[1]:.2f} epochs ({worst[0]} blocks, heights {worst[2]} -> {worst[3]}), "
                f"most blocks {blocks[-1]}{spread}")

    def answered_by(self, holder):
        """The challenges the miner of address `holder` sent proofs for, by its log (read once)."""
        if holder not in self.answered_cache:
            m = next((m for m in self.miners if m.address == holder), None)
            self.answered_cache[holder] = (submitted_proofs(os.path.join(m.home, "miner.log"))
                                           if m else set())
        return self.answered_cache[holder]

    def restore_phases(self):
        """Where a restore's time went: from the kill to the chain opening the slot's repair task
        (finding the holder gone: the wait for the holder's first challenge or probe to close
        without its proof, then from that miss to the task), from then to the completion in a
        block (the repairs), and from then to the soak seeing the slot's new holder (its own
        polling)."""
        found, failed, opened, repair, seen = [], [], [], [], []
        asked = {}  # each lost holder's challenges, read once
        for ((_, lost, lost_unix, at), task), (holder, *_) in zip(self.restoring_tasks(), self.restore_losses):
            if task is None:
                continue
            created, completed = int(task.get("created_at_unix", 0)), int(task.get("completed_at_unix", 0))
            if not created or not completed:
                continue
            found.append(created - lost_unix)
            repair.append(completed - created)
            seen.append(lost_unix + (at - lost) - completed)
            if holder not in asked:
                doc = try_json(f"{self.gateway}/challenges?miner={holder}&limit=1000&offset=0") or {}
                asked[holder] = doc.get("challenges", [])
            first = first_failure(asked[holder], lost_unix, self.answered_by(holder))
            if first is not None and first <= created:
                failed.append(first - lost_unix)
                opened.append(created - first)

        def spread(xs):
            return f"median {statistics.median(xs):.0f} s, worst {max(xs):.0f} s" if xs else "-"
        return (f"restore phases ({len(found)} tasks): kill to task opened {spread(found)} (to the holder's "
                f"first missed challenge or probe {spread(failed)}, from it to the task {spread(opened)}); "
                f"opened to completed {spread(repair)}; completed to seen {spread(seen)}")

    def acquisitions_text(self):
        """The repairs whose shard could not be had at the first try, from the miners' logs."""
        logs = []
        for m in self.miners:
            try:
                with open(os.path.join(m.home, "miner.log"), errors="replace") as f:
                    logs.append(f.readlines())
            except OSError:
                pass
        direct, relayed, own = read_ways(logs)
        text = (f"repair reads of the shards in hand: {direct} from holders directly, {relayed} "
                f"through the gateway's relay; {own} shards in the miner's own store\n")
        retried, completed, lapsed = acquisition_counts(logs)
        text += (f"repair acquisitions that failed at first: {retried} tried again within the claim "
                f"({completed} then completed by the same miner); {lapsed} claims left to lapse "
                f"without the shard")
        tries, kinds, holders = unreadable_sources(logs)
        if tries:
            named = "; ".join(f"{n} x {kind}" for kind, n in kinds.most_common(6))
            rest = sum(kinds.values()) - sum(n for _, n in kinds.most_common(6))
            text += (f"\nunreadable sources of the {tries} failed rebuilds: {named}"
                     + (f"; {rest} others" if rest else ""))
            # Whose shards they were: the holder's role in the churn, and whether it is NAT'd. The
            # miners' lines name a holder by its account address, the soak a miner by its 0x one.
            by_addr = {m.address.lower(): m for m in self.miners}
            whose = collections.Counter()
            for addr, n in holders.items():
                m = by_addr.get(self.evm_of.get(addr, addr).lower())
                nat = m is not None and self.net is not None and self.net.links[m.index].nat
                whose[(m.role if m else "unknown") + (" behind NAT" if nat else "")] += n
            text += "; on holders " + ", ".join(f"{k} x{n}" for k, n in sorted(whose.items()))
        return text

    def slowest_restores(self, count=8):
        """The slowest restores step by step, in seconds from the kill: the lost holder's
        storage challenges and retrieval probes after it (challenge_marks),
        then the slot's task opened (its reason), claimed (the claim window before its claim
        deadline) and completed, and when the soak saw the new holder, with the restore's epochs
        on the chain's clock. The task is the one that restored the slot (a slot lost again has a
        later task in the chain's list by the end)."""
        by_slot = {}
        for t in self.tasks:
            key = task_key(t.get("intent_id", ""), t.get("segment_index", 0), t.get("shard_index", 0))
            by_slot.setdefault(key, []).append(t)
        by_addr = {m.address: m for m in self.miners}
        window = self.p["epoch"]
        lines = []
        placed = [(r, task, chain, loss) for (r, task), chain, loss
                  in zip(self.restoring_tasks(), self.chain_restores(), self.restore_losses)]
        slowest = sorted(placed, key=lambda p: p[0][1] - p[0][3])[:count]
        for (slot, lost, lost_unix, at), restoring, chain, (holder, *_) in slowest:
            m = by_addr.get(holder)
            name = f"miner-{m.index:02d} ({m.role})" if m else holder
            doc = try_json(f"{self.gateway}/challenges?miner={holder}&limit=1000&offset=0") or {}
            marks = challenge_marks(doc.get("challenges", []), lost_unix, slot,
                                    answered=self.answered_by(holder))
            tasks = [restoring] if restoring else sorted(
                (t for t in by_slot.get(task_key(*slot), []) if int(t.get("created_at_unix", 0)) >= lost_unix - 1),
                key=lambda t: int(t.get("created_at_unix", 0)))
            steps = []
            for t in tasks[:2]:
                created = int(t.get("created_at_unix", 0)) - lost_unix
                claim = int(t.get("claim_deadline_unix", 0))
                done = int(t.get("completed_at_unix", 0))
                steps.append(f"task {t.get('reason', '?')} opened {created:.0f}"
                             + (f", claimed {claim - window - lost_unix:.0f}" if claim else "")
                             + (f", completed {done - lost_unix:.0f}" if done else f", {t.get('status', '?')}"))
            epochs = f" ({chain[1]:.2f} of the chain's epochs, {chain[0]} blocks)" if chain else ""
            lines.append(f"slow restore {at - lost:.0f} s{epochs}, lost on {name}: challenges due "
                         f"{' '.join(marks) or 'none listed'}; {'; '.join(steps) or 'no task'}")
        return lines

    def unrestored(self):
        """What became of the slots still lost at the end: how many have a repair task opened
        after their loss (and in which state), how many none, and how many of those were lost on
        a miner that came back (wiped, it answers its other challenges: the chain finds each lost
        shard only when that shard is challenged)."""
        still = self.open_losses()
        if not still:
            return ""
        by_slot = {}
        for t in self.tasks:
            key = task_key(t.get("intent_id", ""), t.get("segment_index", 0), t.get("shard_index", 0))
            by_slot.setdefault(key, []).append(t)
        roles = {m.address: m.role for m in self.miners}
        states, none, back = {}, 0, 0
        for slot in still:
            holder, _, lost_unix, _ = self.lost[slot]
            after = [t for t in by_slot.get(task_key(*slot), []) if int(t.get("created_at_unix", 0)) >= lost_unix - 1]
            if after:
                status = after[-1].get("status", "?")
                states[status] = states.get(status, 0) + 1
            else:
                none += 1
                back += roles.get(holder) != "stop"
        opened = ", ".join(f"{k} x{v}" for k, v in sorted(states.items())) or "none"
        return (f"still lost at the end: {len(still)}; with a repair task opened after the loss: {opened}; "
                f"with none: {none} ({back} of them lost on a wiped miner that came back empty)")

    def reasons(self, m):
        """The miner's own words for what failed, counted from its logs: shards it did not hold,
        proof batches the chain refused."""
        counted, seen = {}, set()
        for proc in m.runs:
            try:
                text = open(proc.log_path, errors="replace").read()
            except OSError:
                continue
            for line in text.splitlines():
                if ": shard " in line and " not stored" in line:
                    # The prover tries a challenge at every tick: each one counts once.
                    challenge = line.split("challenge ", 1)[-1].split(":", 1)[0]
                    if challenge in seen:
                        continue
                    seen.add(challenge)
                    key = "shard not stored"
                elif "proof batch (" in line and ") failed: " in line:
                    key = "batch refused: " + line.split(") failed: ", 1)[1][:50]
                else:
                    continue
                counted[key] = counted.get(key, 0) + 1
        if m.role != "live":
            counted[f"down after the kill ({m.role})"] = 1
        return "; ".join(f"{k} x{v}" for k, v in sorted(counted.items(), key=lambda kv: -kv[1])[:3])

    def stop(self):
        # A stopped node could not end on SIGTERM.
        if self.stall:
            self.stall.stop()
        for proc in reversed(self.all_procs()):
            if proc.alive():
                proc.end()
        self.stop_relay()
        if self.relay_counts:
            log(f"circuit relay: {self.relay_counts}")
        if self.fakenet:
            gateway_reads = gateway_relay_line(self.fakenet.log_path)
            if gateway_reads:
                log(gateway_reads)
        for held in self.held:
            held.close()
        if self.net:
            passed, lost, dropped = self.net.close()
            log(f"namespace network removed; its links passed {passed} frames, lost {lost} "
                f"({100 * lost / max(1, passed + lost + dropped):.2f} %) and dropped {dropped} at a full queue")
        if self.args.keep:
            log(f"kept {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--profile", choices=sorted(PROFILES), default="full")
    parser.add_argument("--miners", type=int)
    parser.add_argument("--files", type=int)
    parser.add_argument("--churn-epochs", type=int, help="the churn profile's epochs of churn")
    parser.add_argument("--proof-deadline", type=int,
                        help="the seconds a miner has to answer a challenge (the profile's own)")
    parser.add_argument("--rotation", type=int,
                        help="the challenges an epoch that go to the least recently challenged miners")
    parser.add_argument("--challenges", type=int,
                        help="the chain's challenges an epoch (the profile's share of them for the "
                        "least recently challenged miners kept): with fewer miners, as many per "
                        "miner as the profile's own network gets")
    parser.add_argument("-b", "--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--keep", action="store_true", help="keep the work directory and logs")
    parser.add_argument("--net", choices=("loopback", "netns"), default="loopback",
                        help="loopback, or each miner in a network namespace of its own behind an "
                        "internet link (root only; bench/soak/soak_net.py)")
    parser.add_argument("--nat-share", type=float, default=0.0,
                        help="the share of the namespace network's miners behind a NAT (no inbound "
                        "port): the run then has a circuit relay they reserve on, every miner runs "
                        "its shard network and the uploads go through an upload sidecar first")
    parser.add_argument("--hole-punch", action="store_true",
                        help="with --nat-share: the NAT'd miners' routers and an uploader namespace, "
                        "where the client and its upload sidecar then run, get addresses a hole "
                        "punch may send (bench/soak/soak_net.py), so that the NAT'd miners can be "
                        "reached by a punched hole as well as through the relay")
    parser.add_argument("--spare-nat-source", action="store_true",
                        help="with --nat-share: never kill the NAT'd miner holding the most shards "
                        "of live files (the wiped one is the NAT'd miner holding the most after "
                        "it), so that the repairs read it through the gateway's relay in every run "
                        "and runs of one layout can be compared")
    parser.add_argument("--stall-node", metavar="LENGTH:EVERY[:RUN]",
                        help="stop the chain node (SIGSTOP) for LENGTH seconds every EVERY seconds "
                        "from the warm-up's end until the read-back, always resuming it (SIGCONT; "
                        "at most 8 s each); with RUN, let it run that share of every tenth of a "
                        "second of the LENGTH seconds (at most 30), as a node starved of "
                        "processor time")
    parser.add_argument("--wrap", help="a command each miner runs under, {home} standing for its "
                        "folder (e.g. \"heaptrack -o {home}/heap\"; use with --keep)")
    args = parser.parse_args()
    if args.stall_node:
        try:
            args.stall_node = parse_stall(args.stall_node)
        except ValueError as why:
            print(f"soak: --stall-node {args.stall_node}: {why}", file=sys.stderr)
            return 2
    profile = dict(PROFILES[args.profile])
    if args.miners:
        profile["miners"] = args.miners
    if args.files:
        profile["files"] = args.files
    if args.churn_epochs and profile.get("churn_epochs"):
        profile["churn_epochs"] = args.churn_epochs
    if args.challenges:
        if "rotation" in profile:
            profile["rotation"] = min(args.challenges - 1,
                                      profile["rotation"] * args.challenges // profile["challenges"])
        profile["challenges"] = args.challenges
    if args.rotation is not None:
        profile["rotation"] = args.rotation
    if args.proof_deadline:
        profile["proof_deadline"] = args.proof_deadline
    if args.hole_punch and (args.net != "netns" or args.nat_share <= 0):
        print("soak: --hole-punch needs --net netns and a --nat-share", file=sys.stderr)
        return 2
    if args.net == "netns":
        why_not = can_run()
        if why_not:
            print(f"soak: {why_not}; the namespace network cannot run here (the loopback one can: "
                  "leave out --net netns)", file=sys.stderr)
            return 1
    programs = ["testing/fakenet/fakenet", "cmd/zelk-miner/zelk-miner"]
    if args.net == "netns":
        programs.append("bench/soak_links")
        if args.nat_share > 0:
            programs.append("bench/soak_relay")
    for program in programs:
        if not os.access(os.path.join(args.build, program), os.X_OK):
            print(f"soak: {program} is not built in {args.build}", file=sys.stderr)
            return 1
    soak = Soak(args, profile)
    # A stop from outside (ctest's time-out) still ends every process the soak started.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(1))
    try:
        return soak.run()
    finally:
        soak.stop()


if __name__ == "__main__":
    sys.exit(main())
