#!/usr/bin/env bash
# scripts/demo end to end: it prints the miner's base URL, the URL answers /status and
# /health, the miner registers with the fake network's chain node within its first minute, and
# SIGTERM ends the demo, the miner and the fake network, leaving no process and
# no temporary directory behind.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Without the fake network in this tree there is nothing to run against (exit 77: skipped).
if [ ! -x "${BUILD_DIR:-build}/testing/fakenet/fakenet" ]; then
  echo "demo_test: ${BUILD_DIR:-build}/testing/fakenet/fakenet is not built; skipped"
  exit 77
fi
out=$(mktemp)
scripts/demo > "$out" 2>"$out.err" &
demo=$!
fail() { echo "demo_test: $*" >&2; cat "$out" "$out.err" >&2; kill -TERM "$demo" 2>/dev/null; exit 1; }

url=""
for _ in $(seq 1 400); do
  url=$(grep -m1 -E '^http://127\.0\.0\.1:[0-9]+$' "$out" || true)
  [ -n "$url" ] && grep -q '"status":"ok"' "$out" && break
  kill -0 "$demo" 2>/dev/null || fail "the demo ended before printing its URL"
  sleep 0.05
done
[ -n "$url" ] || fail "no URL printed"
grep -q '"status":"ok"' "$out" || fail "the demo printed no /status"
status=$(curl -fsS "$url/status") || fail "$url/status does not answer"
grep -q '"reachability":' <<<"$status" || fail "unexpected /status: $status"
curl -fsS "$url/health" | grep -q '"service":"zelk-miner"' || fail "$url/health does not answer"
# The fake network runs the chain node: the miner registers with the storage module in a block,
# and the gateway then answers its record from the module's registry.
gateway=$(sed -n 's/^demo: fakenet gateway //p' "$out" | head -1)
address=$(sed -n 's/^demo: miner \(0x[0-9a-f]*\) at .*/\1/p' "$out" | head -1)
[ -n "$gateway" ] && [ -n "$address" ] || fail "the demo printed no gateway or miner address"
record=""
for _ in $(seq 1 600); do
  record=$(curl -fsS -m 1 "$gateway/miners/$address" 2>/dev/null || true)
  grep -q '"status":"active"' <<<"$record" && break
  sleep 0.1
done
grep -q '"status":"active"' <<<"$record" || fail "the miner is not registered on the node: $record"
grep -q 'miner registered (tx ' "$out.err" || fail "the miner logged no registration"
sleep 2

# Every process the demo started (its children and theirs).
descendants() {
  local p
  for p in $(pgrep -P "$1" || true); do echo "$p"; descendants "$p"; done
}
kids=$(descendants "$demo")
work=$(grep -o -m1 '/tmp/tmp\.[A-Za-z0-9]*' "$out.err" || true)
kill -TERM "$demo"
for _ in $(seq 1 400); do kill -0 "$demo" 2>/dev/null || break; sleep 0.05; done
kill -0 "$demo" 2>/dev/null && fail "the demo is still running 20 s after SIGTERM"
wait "$demo" || fail "the demo ended with status $?"
sleep 0.5  # the log filters end as soon as their writers have
for k in $kids; do
  kill -0 "$k" 2>/dev/null && fail "process $k ($(cat /proc/$k/comm 2>/dev/null)) outlived the demo"
done
curl -fsS -m 1 "$url/status" >/dev/null 2>&1 && fail "the miner still answers after the demo ended"
[ -z "$work" ] || [ ! -e "$work" ] || fail "$work was not removed"
rm -f "$out" "$out.err"
echo "demo_test: ok ($url)"
