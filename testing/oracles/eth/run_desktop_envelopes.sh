#!/usr/bin/env bash
# Installs the pinned oracle packages when they are missing, then checks
# testing/vectors/desktop_envelopes.json against ethers and @noble. Used by ctest
# (desktop_envelopes_crosscheck).
set -euo pipefail
cd "$(dirname "$0")"
../install_once.sh . ethers @noble/curves @noble/hashes
exec node desktop_envelopes.mjs "$@"
