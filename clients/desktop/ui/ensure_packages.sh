#!/usr/bin/env bash
# ensure_packages.sh: installs the pinned packages from the lock file when they are missing
# (CI starts from a clean clone) or when the lock file changed since the last install (npm
# keeps its own copy of what it installed in node_modules/.package-lock.json). Runs that start at the same time take turns through a lock
# file, so two installs never write one node_modules at once.
set -euo pipefail
cd "$(dirname "$0")"
exec 9>.install.lock
flock 9
if [ ! -x node_modules/.bin/vite ] || [ ! -x node_modules/.bin/vitest ] ||
  [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error >&2
fi
