#!/usr/bin/env bash
# Installs the pinned oracle packages when they are missing, then checks
# testing/vectors/desktop_segments.json against ethers and node's crypto. Used by ctest
# (desktop_segments_crosscheck).
set -euo pipefail
cd "$(dirname "$0")"
../install_once.sh . ethers
exec node desktop_segments.mjs "$@"
