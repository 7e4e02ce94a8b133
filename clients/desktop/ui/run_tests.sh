#!/usr/bin/env bash
# Runs the interface's unit tests once (ctest: desktop_ui_unit). Installs the pinned packages
# from the lock file first when they are missing (CI starts from a clean clone); tests that
# start at the same time take turns through a lock file.
set -euo pipefail
cd "$(dirname "$0")"
exec 9>.install.lock
flock 9
if [ ! -x node_modules/.bin/vitest ]; then
  npm ci --no-audit --no-fund --loglevel=error >&2
fi
flock -u 9
exec node_modules/.bin/vitest run "$@"
