// Writes testing/vectors/multiformats.json: node generate.mjs
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ensureDeps, here } from './ensure_deps.mjs';

ensureDeps();
const { computeVectors } = await import('./vectors.mjs');
const out = join(here, '..', '..', 'vectors', 'multiformats.json');
writeFileSync(out, JSON.stringify(await computeVectors(), null, 2) + '\n');
console.log(`wrote ${out}`);
