// Recomputes every vector of testing/vectors/multiformats.json with the pinned packages and
// fails on any difference: node check.mjs [path]
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { ensureDeps, here } from './ensure_deps.mjs';

ensureDeps();
const { computeVectors } = await import('./vectors.mjs');
const path = process.argv[2] ?? join(here, '..', '..', 'vectors', 'multiformats.json');
const stored = JSON.parse(readFileSync(path, 'utf8'));
const fresh = await computeVectors();

let failures = 0;
for (const section of new Set([...Object.keys(stored), ...Object.keys(fresh)])) {
  // Sections that other oracles own are not this script's to judge.
  if (!(section in fresh)) continue;
  if (!isDeepStrictEqual(stored[section], fresh[section])) {
    failures++;
    console.error(`section ${section} differs:\n stored:   ${JSON.stringify(stored[section])}\n computed: ${JSON.stringify(fresh[section])}`);
  }
}
if (failures > 0) {
  console.error(`${failures} section(s) differ; regenerate with: node testing/oracles/multiformats/generate.mjs`);
  process.exit(1);
}
console.log(`all ${Object.keys(fresh).length} sections match`);
