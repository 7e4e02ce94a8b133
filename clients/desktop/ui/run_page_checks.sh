#!/usr/bin/env bash
# Page checks of the built interface in headless Chromium (ctest: desktop_ui_pages).
# Builds the interface into <out>/dist (apart from dist/, which the desktop_ui target
# owns), then runs test/pages/pagecheck.mjs; screenshots land in <out>.
# usage: run_page_checks.sh <out>
set -euo pipefail
out="$1"
cd "$(dirname "$0")"
bash ensure_packages.sh
mkdir -p "$out"
node_modules/.bin/vite build --config vite.pages.config.ts --outDir "$out/dist" --emptyOutDir --logLevel warn
exec node test/pages/pagecheck.mjs --dist "$out/dist" --out "$out"
