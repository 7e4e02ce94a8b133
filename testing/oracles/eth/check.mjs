// Recomputes every vector of testing/vectors/eth.json from its inputs with ethers 6 and
// @noble/curves (oracle.mjs) and fails on any difference, on an unknown section and on an
// output key that the oracle does not compute. Run by ctest as eth_ethers_crosscheck.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { isDeepStrictEqual } from "node:util";
import { compute, INPUTS, SECTIONS } from "./oracle.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const path = process.argv[2] ?? join(here, "..", "..", "vectors", "eth.json");
const file = JSON.parse(readFileSync(path, "utf8"));

let passed = 0;
let failed = 0;
const fail = (where, why) => {
  failed++;
  console.log(`FAIL ${where}: ${why}`);
};

for (const key of Object.keys(file)) {
  if (key !== "description" && !SECTIONS.includes(key)) fail(key, "unknown section");
}
for (const section of SECTIONS) {
  const entries = file[section];
  if (!Array.isArray(entries) || entries.length === 0) {
    fail(section, "missing or empty");
    continue;
  }
  for (const entry of entries) {
    const where = `${section} "${entry.name}"`;
    let got;
    try {
      got = compute(section, entry);
    } catch (e) {
      fail(where, `oracle threw: ${e.message}`);
      continue;
    }
    let ok = true;
    for (const [k, v] of Object.entries(got)) {
      if (!isDeepStrictEqual(entry[k], v)) {
        ok = false;
        fail(where, `${k} is ${JSON.stringify(entry[k])}, ethers gives ${JSON.stringify(v)}`);
      }
    }
    for (const k of Object.keys(entry)) {
      if (!INPUTS[section].includes(k) && !(k in got)) {
        ok = false;
        fail(where, `output ${k} is not computed by the oracle`);
      }
    }
    if (ok) passed++;
  }
}
console.log(`eth vectors: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
