#!/usr/bin/env bash
# Runs the interface's unit tests once (ctest: desktop_ui_unit and desktop_ui_unit_transfers,
# each a part of them).
set -euo pipefail
cd "$(dirname "$0")"
bash ensure_packages.sh
exec node_modules/.bin/vitest run "$@"
