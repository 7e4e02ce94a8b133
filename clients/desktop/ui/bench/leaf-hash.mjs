// Benchmark of the shard hashes' leaf digests in Node: one 16 MiB segment's six 4 MiB shards
// through the WebAssembly leaf hasher (four lanes and scalar), WebCrypto one digest per leaf,
// noble and node:crypto, with the ratios to the four-lane path and the whole shard hashes.
// Exits 1 when the WebAssembly digests differ from node:crypto's.
// usage: node bench/leaf-hash.mjs [--rounds 5]
import { parseArgs } from "node:util";
import { withTsModule } from "./transfer/loadTs.mjs";

const { values } = parseArgs({ options: { rounds: { type: "string", default: "5" } } });
const rounds = Math.max(1, Number.parseInt(values.rounds, 10) || 5);
await withTsModule("/bench/leafHash/leafHashBench.ts", (m) => m.runLeafHashBench(rounds));
