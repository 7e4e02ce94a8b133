#!/usr/bin/env bash
# install_once.sh DIR PACKAGE...: installs DIR's pinned packages (npm ci from its lock file)
# unless every named package is already there. Tests that run at the same time and share one
# oracle take turns through a lock file, so two installs never write one node_modules at once.
set -euo pipefail
dir=$1
shift
cd "$dir"
exec 9>.install.lock
flock 9
for pkg in "$@"; do
  if [ ! -d "node_modules/$pkg" ]; then
    npm ci --no-audit --no-fund --loglevel=error >&2
    break
  fi
done
