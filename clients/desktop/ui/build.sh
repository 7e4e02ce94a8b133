#!/usr/bin/env bash
# Builds the production bundle into dist/ (CMake target desktop_ui). Installs the pinned
# packages from the lock file first when they are missing; takes turns with the test run
# through the same lock file.
set -euo pipefail
cd "$(dirname "$0")"
exec 9>.install.lock
flock 9
if [ ! -x node_modules/.bin/vite ]; then
  npm ci --no-audit --no-fund --loglevel=error >&2
fi
flock -u 9
exec npm run --silent build
