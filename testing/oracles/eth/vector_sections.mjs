// The write-or-check driver of the oracle vector files whose sections are lists of cases:
// each section names its input keys and a compute() of the outputs. Checking fails on any
// output that differs, on an output the oracle does not compute, on a missing or empty
// section and on an unknown one; writing keeps the inputs and recomputes the outputs.
import { readFileSync, writeFileSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";

// SECTIONS: { name: { inputs: [keys], compute(entry) -> outputs } }. Exits 1 on a failed check.
export function runSections(path, write, SECTIONS) {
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
