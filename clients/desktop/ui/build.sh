#!/usr/bin/env bash
# Builds the production bundle into dist/ (CMake target desktop_ui).
set -euo pipefail
cd "$(dirname "$0")"
bash ensure_packages.sh
exec npm run --silent build
