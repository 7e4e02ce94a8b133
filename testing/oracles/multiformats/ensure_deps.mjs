// Installs the pinned packages from package-lock.json when node_modules is missing (a clean
// clone), so that the oracle can run anywhere the npm registry is reachable.
import { existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const here = dirname(fileURLToPath(import.meta.url));

export function ensureDeps() {
  if (existsSync(join(here, 'node_modules', '@multiformats', 'multiaddr')) &&
      existsSync(join(here, 'node_modules', '@libp2p', 'peer-id'))) return;
  execFileSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: here, stdio: 'inherit' });
}
