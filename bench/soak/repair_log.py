"""What the miners' logs say of their repairs' acquisitions: the tasks whose shard could not be
had at the first try and was asked for again within the claim (and whether the same miner then
completed them), and the claims left to lapse because the shard could not be had at all. The
lines are the repair executor's: "repair <task>: acquire shard: …; trying again in … while the
claim lasts", "repair <task>: acquire shard (claim left to lapse): …" and "repair <task>:
completed (tx=…"."""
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
