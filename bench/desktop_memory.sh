#!/usr/bin/env bash
# The desktop's memory and start (bench/desktop_memory_bench.cc) in the real window, under Xvfb
# with a session bus and a keyring of its own, as the window tests run it.
#   bench/desktop_memory.sh [-b BUILD_DIR] [desktop_memory_bench's options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
if [ "${1:-}" = "-b" ]; then build=$(cd "$2" && pwd); shift 2; fi
program=$build/bench/desktop_memory_bench
[ -x "$program" ] || { echo "$program is not built (cmake --build $build --target desktop_memory_bench)" >&2; exit 1; }
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  bash "$root/clients/desktop/src/secret_store/tests/with_keyring.sh" "$program" "$@"
