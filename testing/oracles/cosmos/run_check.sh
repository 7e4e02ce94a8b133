#!/usr/bin/env bash
# Installs the pinned oracle packages when they are missing (CI starts from a clean clone),
# then checks testing/vectors/cosmos_tx.json against cosmjs-types and ethers. Used by ctest
# (cosmos_tx_cosmjs_crosscheck).
set -euo pipefail
cd "$(dirname "$0")"
../install_once.sh . cosmjs-types ethers
exec node check.mjs "$@"
