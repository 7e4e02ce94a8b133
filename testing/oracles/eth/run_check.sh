#!/usr/bin/env bash
# Installs the pinned oracle packages when they are missing (CI starts from a clean clone),
# then checks testing/vectors/eth.json against ethers. Used by ctest (eth_ethers_crosscheck).
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/ethers ] || [ ! -d node_modules/@noble/curves ]; then
  npm ci --no-audit --no-fund --loglevel=error >&2
fi
exec node check.mjs "$@"
