#!/usr/bin/env bash
# Installs the pinned oracle packages when they are missing (CI starts from a clean clone),
# then checks testing/vectors/eth.json against ethers. Used by ctest (eth_ethers_crosscheck).
set -euo pipefail
cd "$(dirname "$0")"
../install_once.sh . ethers @noble/curves
exec node check.mjs "$@"
