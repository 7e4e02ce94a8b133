// Benchmark of downloads: a 256 MiB public file, uploaded first by the upload engine to fakenet's
// node mode and three real zelk-miner daemons on loopback, downloaded (1) through the shard
// engine (`downloadFile`, run in Node on the engine's own sources: every shard checked against
// its hash, each segment decoded), (2) through the desktop's native ranged path
// (bench/ranged_download_bench: RangedDownloads from a loopback gateway stand-in that
// reassembles the file from the miners' data shards, as a gateway's /download/ would; fakenet
// serves no such route), and (3) by plain curl of the same bytes (the data shards) from the
// miners. Prints MB/s of each and the ratios to curl, and checks each download's SHA-256
// against the uploaded file's. The same data shards are also fetched with nothing checked: by
// the gateway client on one thread, and in as many worker threads as the engine's shard
// workers through Node's fetch (as those workers fetch) and through Node's http module (what
// the engine's threads could move with another client). Needs the built fakenet, zelk-miner and ranged_download_bench
// (ZELK_FAKENET, ZELK_MINER, ZELK_RANGED_BENCH, else the build tree's) and curl; run by hand,
// from the repository root:
//
//   bench/transfer_bench.sh download [--mib 256] [--segment-mib 16] [--block-interval 100ms] [--rounds 3] [--chromium]
//
// or from this folder: node bench/download-transfer.mjs [--mib 256] [--segment-mib 16] [--block-interval 100ms] [--rounds 3] [--chromium]
//
// The shard engine runs --rounds rounds, each a download started as a person's is (its shard
// workers started by it) followed by the three curl processes at once: its ratio to curl x3 is
// the median of the rounds' ratios, each against the curl run right after it. The native ranged
// path runs --rounds rounds against its curl reference, the order swapped each round; its ratio
// to the reference is the rounds' median. With --chromium the shard engine also
// runs --rounds times in headless Chromium (bench/download/: the page's own fetch and shard
// workers, where Node's fetch stands in for them in (1)), the median against the same curl runs,
// each round followed by the same data shards through the page's fetch alone (what the engine
// cannot be faster than in a page).
//
// The file goes in 16 MiB segments, the largest the node's storage parameters allow (64 MiB
// segments are refused on the chain: "segment size 67108864 outside 1..16777216"). The engine's
// default profile cuts 4 MiB segments; a 256 MiB file then has 64, whose finalisation runs out
// of the 2,000,000 gas the node's transaction builder gives a build that asks none.
import { parseArgs } from "node:util";
import { withTsModule } from "./transfer/loadTs.mjs";

const { values } = parseArgs({
  options: {
    mib: { type: "string", default: "256" },
    "segment-mib": { type: "string", default: "16" },
    "block-interval": { type: "string", default: "100ms" },
    rounds: { type: "string", default: "3" },
    chromium: { type: "boolean", default: false },
  },
});
const mib = Math.max(1, Number.parseInt(values.mib, 10) || 256);
const segmentMib = Number.parseInt(values["segment-mib"], 10) || 16;
const rounds = Math.min(20, Math.max(1, Number.parseInt(values.rounds, 10) || 3));
await withTsModule("/bench/transfer/downloadBench.ts", (m) => m.runDownloadBench({ mib, segmentMib, blockInterval: values["block-interval"], rounds, chromium: values.chromium }));
