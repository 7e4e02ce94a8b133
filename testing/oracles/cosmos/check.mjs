// Recomputes every vector of testing/vectors/cosmos_tx.json from its inputs with cosmjs-types
// and ethers 6 (oracle.mjs) and fails on any difference. Run by ctest as
// cosmos_tx_cosmjs_crosscheck.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { compute } from "./oracle.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const path = process.argv[2] ?? join(here, "..", "..", "vectors", "cosmos_tx.json");
const file = JSON.parse(readFileSync(path, "utf8"));
let passed = 0;
let failed = 0;
const entries = file.transactions ?? [];
if (entries.length === 0) {
  console.log("FAIL transactions: missing or empty");
  failed++;
}
for (const e of entries) {
  const got = compute(e);
  let ok = true;
  for (const [k, v] of Object.entries(got)) {
    if (e[k] !== v) {
      console.log(`FAIL "${e.name}" ${k}: file has ${e[k]}, oracle computes ${v}`);
      ok = false;
    }
  }
  if (got.signer !== got.address) {
    console.log(`FAIL "${e.name}": the signature recovers to ${got.signer}, not ${got.address}`);
    ok = false;
  }
  ok ? passed++ : failed++;
}
console.log(`cosmos tx vectors: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
