// Benchmark of a whole upload: a 256 MiB public file, read from disk segment by segment as the
// desktop reads a user's file, through the upload engine (`upload`, run in Node on the engine's
// own sources) to fakenet's node mode and three real zelk-miner daemons on
// loopback, in MB/s of file bytes, with the run's time split by stage (planning, intent,
// shard sending, commit, finalisation); against the miners' own HTTP intake in the same run:
// the run's shard chunk documents POSTed again, in the same order and concurrency, to a fresh
// miner with upload authorisation off (as bench/upload_load.sh runs one). Prints both rates and
// their ratio. Needs the built fakenet and zelk-miner (ZELK_FAKENET and ZELK_MINER, else the
// build tree's); run by hand, from the repository root:
//
//   bench/transfer_bench.sh upload [--mib 256] [--segment-mib 16] [--block-interval 100ms] [--rounds 3]
//
// or from this folder: node bench/upload-transfer.mjs [--mib 256] [--segment-mib 16] [--block-interval 100ms] [--rounds 3]
//
// Each round uploads a file of its own and then sends its chunk documents to the intake, so the
// two meet the machine alike; the ratio printed is the rounds' median, with that round's detail.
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
  },
});
const mib = Math.max(1, Number.parseInt(values.mib, 10) || 256);
const segmentMib = Number.parseInt(values["segment-mib"], 10) || 16;
const rounds = Math.max(1, Number.parseInt(values.rounds, 10) || 3);
await withTsModule("/bench/transfer/uploadBench.ts", (m) => m.runUploadBench({ mib, segmentMib, blockInterval: values["block-interval"], rounds }));
