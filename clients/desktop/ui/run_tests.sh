#!/usr/bin/env bash
# Runs the interface's unit tests once (ctest: desktop_ui_unit).
set -euo pipefail
cd "$(dirname "$0")"
bash ensure_packages.sh
exec node_modules/.bin/vitest run "$@"
