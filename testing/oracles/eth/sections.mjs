// Checks or rewrites a vector file made of sections: each section lists entries whose input
// fields are kept and whose outputs are recomputed by the section's compute function.
//
//   check mode: every output of every entry must equal the recomputed one, and every field
//               must be an input or a computed output; exits 1 on any difference.
//   write mode: recomputes the outputs of each entry's inputs into the file.
import { readFileSync, writeFileSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";

export function runSections(SECTIONS, path, write) {
  const file = JSON.parse(readFileSync(path, "utf8"));
  let failed = 0;
  let passed = 0;
  for (const key of Object.keys(file)) {
    if (key !== "description" && !(key in SECTIONS)) {
      failed++;
      console.log(`FAIL ${key}: unknown section`);
    }
  }
  for (const [section, { inputs, compute }] of Object.entries(SECTIONS)) {
    const entries = file[section];
    if (!Array.isArray(entries) || entries.length === 0) {
      failed++;
      console.log(`FAIL ${section}: missing or empty`);
      continue;
    }
    for (const [i, entry] of entries.entries()) {
      const got = compute(entry);
      if (write) {
        const kept = Object.fromEntries(inputs.filter((k) => k in entry).map((k) => [k, entry[k]]));
        entries[i] = { ...kept, ...got };
        continue;
      }
      const where = `${section} "${entry.name}"`;
      let ok = true;
      for (const [k, v] of Object.entries(got)) {
        if (!isDeepStrictEqual(entry[k], v)) {
          ok = false;
          console.log(`FAIL ${where}: ${k} is ${JSON.stringify(entry[k])}, the oracle gives ${JSON.stringify(v)}`);
        }
      }
      for (const k of Object.keys(entry)) {
        if (!inputs.includes(k) && !(k in got)) {
          ok = false;
          console.log(`FAIL ${where}: output ${k} is not computed by the oracle`);
        }
      }
      ok ? passed++ : failed++;
    }
  }
  if (write) {
    writeFileSync(path, JSON.stringify(file, null, 2) + "\n");
    console.log(`wrote ${path}`);
  } else {
    console.log(`${passed} passed, ${failed} failed`);
    process.exit(failed ? 1 : 0);
  }
}
