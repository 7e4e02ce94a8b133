"""What the miners' logs say of their repairs' acquisitions: the tasks whose shard could not be
had at the first try and was asked for again within the claim (and whether the same miner then
completed them), and the claims left to lapse because the shard could not be had at all. The
lines are the repair executor's: "repair <task>: acquire shard: …; trying again in … while the
claim lasts", "repair <task>: acquire shard (claim left to lapse): …" and "repair <task>:
completed (tx=…". A rebuild that failed names each other shard of the segment and why it gave
no bytes ("… required source shards readable for segment … of intent … (shard 0 read; shard 4
from <holder>: <its error>; …)"), which unreadable_sources counts by kind; a relay's refusal
carries the gateway's reason ("gateway relay failed: HTTP 502: no holder served shard … (<its
holders' reasons>)"). A shard in hand says how its copies were read ("repair <task>: shard in
hand: N read from holders directly, M through the gateway's relay", or "... from the miner's own
store"), which read_ways sums."""
import collections
import re

_LINE = re.compile(r"repair (\S+): (acquire shard: .* while the claim lasts$|"
                   r"acquire shard \(claim left to lapse\)|completed \(tx=)")


def acquisition_counts(logs):
    """`logs` is one iterable of lines per miner. Gives (tasks tried again, of them completed by
    the miner that tried again, claims left to lapse)."""
    retried = completed_after = lapsed = 0
    for lines in logs:
        again, done = set(), set()
        for line in lines:
            m = _LINE.search(line.rstrip("\n"))
            if not m:
                continue
            task, what = m.group(1), m.group(2)
            if what.startswith("acquire shard:"):
                again.add(task)
            elif what.startswith("acquire shard (claim"):
                lapsed += 1
            else:
                done.add(task)
        retried += len(again)
        completed_after += len(again & done)
    return retried, completed_after, lapsed


_SOURCES = re.compile(r"required source shards readable for segment \d+ of intent \S+ \((.*)\)"
                      r"(?:; trying again in .* while the claim lasts)?$")
_ITEM = re.compile(r"shard (\d+) (.*)")
_URL = re.compile(r"\b[a-z][a-z0-9+.-]*://[^\s\"'),;]*[^\s\"'),;:]")
_HEX = re.compile(r"\b[0-9a-fA-F]{16,}\b")
_HOST_PORT = re.compile(r"(?:\b\d{1,3}(?:\.\d{1,3}){3}|\[[0-9a-fA-F:]+\]):\d+")
_MULTIADDR = re.compile(r"/(?:ip4|ip6|dns|dns4|dns6)/[^\s\"'),;]*[^\s\"'),;:]")
_PEER_ID = re.compile(r"\b(?:12D3KooW|Qm)[1-9A-HJ-NP-Za-km-z]{40,}")
_HOLDER = re.compile(r"^from (\S+): ")


def _kind(reason):
    """A source's reason without what names one holder or shard (its address, URLs, libp2p
    addresses and peer ids, hashes)."""
    text = _MULTIADDR.sub("<multiaddr>", _URL.sub("<url>", _HOLDER.sub("", reason)))
    text = _PEER_ID.sub("<peer>", _HOST_PORT.sub("<address>", text))
    return _HEX.sub("<hash>", text)


def unreadable_sources(logs):
    """`logs` is one iterable of lines per miner. Gives (the failed rebuilds' lines, a Counter of
    their unreadable sources by kind of reason, a Counter of them by holder address)."""
    tries, kinds, holders = 0, collections.Counter(), collections.Counter()
    for lines in logs:
        for line in lines:
            m = _SOURCES.search(line.rstrip("\n"))
            if not m:
                continue
            tries += 1
            for item in re.split(r"; (?=shard \d+ )", m.group(1)):
                got = _ITEM.match(item)
                if got and got.group(2) != "read":
                    kinds[_kind(got.group(2))] += 1
                    holder = _HOLDER.match(got.group(2))
                    if holder:
                        holders[holder.group(1)] += 1
    return tries, kinds, holders


_IN_HAND = re.compile(r"repair \S+: shard in hand(?:: (\d+) read from holders directly, (\d+) "
                      r"through the gateway's relay| (from the miner's own store))$")


def read_ways(logs):
    """`logs` is one iterable of lines per miner. Gives (copies read from holders directly,
    through the gateway's relay, shards found in the miner's own store) over the shards in hand."""
    direct = relayed = own = 0
    for lines in logs:
        for line in lines:
            m = _IN_HAND.search(line.rstrip("\n"))
            if not m:
                continue
            if m.group(3):
                own += 1
            else:
                direct += int(m.group(1))
                relayed += int(m.group(2))
    return direct, relayed, own
