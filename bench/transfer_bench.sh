#!/usr/bin/env bash
# The transfer benchmarks of the web interface's engines against fakenet's node mode and three
# real zelk-miner daemons on loopback, with a 256 MiB file (run by hand; each takes a minute or
# two):
#
#   bench/transfer_bench.sh upload   [-b build-dir] [--mib 256] [--segment-mib 16] [--block-interval 100ms] [--rounds 3]
#   bench/transfer_bench.sh download [-b build-dir] [--mib 256] [--segment-mib 16] [--block-interval 100ms] [--rounds 3] [--chromium]
#   bench/transfer_bench.sh page     [-b build-dir] [--mib 256] [--segment-mib 16] [--block-interval 100ms]
#
# upload: the whole upload through the upload engine in MB/s, its time split by stage, against
# the miners' own HTTP intake of the same shard documents in the same run, with the ratio: the
# median of --rounds rounds, each a file of its own (clients/desktop/ui/bench/upload-transfer.mjs).
# download: the same file uploaded, then downloaded through the shard engine and through the
# desktop's native ranged path, against plain curl of the same bytes from the miners, with the
# ratios and a SHA-256 check of every download; the ranged path against curl writing and fsyncing
# the same file is the median of --rounds rounds; --chromium also runs the shard engine --rounds
# times in headless Chromium, with the page's own fetch and workers, and the page's fetch alone of
# the same shards (clients/desktop/ui/bench/download-transfer.mjs).
# page: the file up through the desktop upload queue host (queued from a file path, run by the
# host's own loop) and back through the data page's download flow (the manifest from the gateway,
# the public shard road, a stand-in of the native shard session writing the file), against the
# upload engine and the shard engine run alone in the same run, with the ratios
# (clients/desktop/ui/bench/page-transfer.mjs).
# Needs a built tree: cmake --build build --target fakenet zelk-miner ranged_download_bench
# (ZELK_FAKENET, ZELK_MINER and ZELK_RANGED_BENCH, when set, name other builds of them).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 upload|download|page [-b build-dir] [--mib N] [--segment-mib N] [--block-interval D] [--rounds N (upload, download)] [--chromium (download)]" >&2; exit 2; }
[ $# -ge 1 ] || usage
kind=$1; shift
build=build
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -b) build=$2; shift 2 ;;
    --mib|--segment-mib|--block-interval|--rounds) args+=("$1" "$2"); shift 2 ;;
    --chromium) args+=("$1"); shift ;;
    *) usage ;;
  esac
done
case "$kind" in
  upload|page) programs="testing/fakenet/fakenet cmd/zelk-miner/zelk-miner" ;;
  download) programs="testing/fakenet/fakenet cmd/zelk-miner/zelk-miner bench/ranged_download_bench" ;;
  *) usage ;;
esac
for p in $programs; do
  [ -x "$build/$p" ] || { echo "transfer_bench: $build/$p is not built" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "transfer_bench: curl is not installed" >&2; exit 1; }
build=$(cd "$build" && pwd)
# Programs already named in the environment are kept, so that another build's can be measured
# against this one's in turn.
export ZELK_FAKENET="${ZELK_FAKENET:-$build/testing/fakenet/fakenet}"
export ZELK_MINER="${ZELK_MINER:-$build/cmd/zelk-miner/zelk-miner}"
export ZELK_RANGED_BENCH="${ZELK_RANGED_BENCH:-$build/bench/ranged_download_bench}"
bash clients/desktop/ui/ensure_packages.sh
cd clients/desktop/ui
exec node "bench/$kind-transfer.mjs" "${args[@]}"
