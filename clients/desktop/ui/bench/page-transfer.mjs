// Benchmark of the page's flows against the engines alone: a 256 MiB public file uploaded
// through the desktop upload queue host and downloaded through the data page's download flow
// (the manifest from the gateway, the public shard road, each segment handed to a stand-in of
// the native shard session that writes the file), against the upload
// engine and the shard engine run directly, in the same run, to fakenet's node mode and three
// real zelk-miner daemons on loopback. Prints MB/s of each and the ratios page / engine. Needs
// the built fakenet and zelk-miner (ZELK_FAKENET and ZELK_MINER, else the build tree's); run by
// hand, from the repository root:
//
//   bench/transfer_bench.sh page [--mib 256] [--segment-mib 16] [--block-interval 100ms]
//
// or from this folder: node bench/page-transfer.mjs [--mib 256] [--segment-mib 16] [--block-interval 100ms]
import { parseArgs } from "node:util";
import { withTsModule } from "./transfer/loadTs.mjs";

const { values } = parseArgs({
  options: { mib: { type: "string", default: "256" }, "segment-mib": { type: "string", default: "16" }, "block-interval": { type: "string", default: "100ms" } },
});
const mib = Math.max(1, Number.parseInt(values.mib, 10) || 256);
const segmentMib = Number.parseInt(values["segment-mib"], 10) || 16;
await withTsModule("/bench/transfer/pageBench.ts", (m) => m.runPageBench({ mib, segmentMib, blockInterval: values["block-interval"] }));
