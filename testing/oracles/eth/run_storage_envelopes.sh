#!/usr/bin/env bash
# Installs the pinned oracle packages when they are missing, then checks
# testing/vectors/storage_envelopes.json against ethers. Used by ctest
# (storage_envelopes_crosscheck).
set -euo pipefail
cd "$(dirname "$0")"
../install_once.sh . ethers
exec node storage_envelopes.mjs "$@"
