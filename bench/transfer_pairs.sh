#!/usr/bin/env bash
# bench/transfer_bench.sh in alternated pairs against another build's zelk-miner and fakenet,
# the order turned round every pair (on a shared machine the second run of a pair tended to
# read lower), with each run's ratios and load and, at the end, each side's median and how
# many pairs this build was ahead in:
#
#   bench/transfer_pairs.sh upload|download --reference DIR [--pairs N] [-b build-dir] [transfer_bench options]
#
# DIR holds the other build's zelk-miner and fakenet (as a saved copy of main's does); this
# build's are taken from the build directory. The upload's figure is its "ratio engine /
# intake" (the median of its rounds); the download's are the shard engine against curl x3 and
# the ranged download against curl writing and fsyncing, each the median of its rounds.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 upload|download --reference DIR [--pairs N] [-b build-dir] [transfer_bench options]" >&2; exit 2; }
[ $# -ge 1 ] || usage
kind=$1; shift
case "$kind" in upload|download) ;; *) usage ;; esac
reference=""
pairs=3
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --reference) reference=$2; shift 2 ;;
    --pairs) pairs=$2; shift 2 ;;
    -b) args+=("$1" "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
[ -n "$reference" ] || usage
for p in zelk-miner fakenet; do
  [ -x "$reference/$p" ] || { echo "transfer_pairs: $reference/$p is missing" >&2; exit 1; }
done
reference=$(cd "$reference" && pwd)

# The figures of one run's output, space-separated (upload: one; download: two).
figures() {
  if [ "$kind" = upload ]; then
    sed -n 's/.*ratio engine \/ intake: \([0-9.]*\).*/\1/p' "$1" | head -1
  else
    printf '%s %s\n' "$(sed -n 's/.*each round against the three curl.*the median \([0-9.]*\).*/\1/p' "$1" | head -1)" \
      "$(sed -n 's/.*ratio ranged native \/ curl writing[^:]*: \([0-9.]*\).*/\1/p' "$1" | head -1)"
  fi
}
run() {  # side, output file
  if [ "$1" = reference ]; then
    ZELK_FAKENET="$reference/fakenet" ZELK_MINER="$reference/zelk-miner" \
      bench/transfer_bench.sh "$kind" "${args[@]}" > "$2" 2>&1
  else
    bench/transfer_bench.sh "$kind" "${args[@]}" > "$2" 2>&1
  fi
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if [ "$kind" = upload ]; then names="engine/intake"; else names="shard/curl_x3 ranged/curl_fsync"; fi
echo "transfer_pairs: $kind, $pairs pairs against $reference ($names)"
for i in $(seq 1 "$pairs"); do
  if [ $((i % 2)) = 1 ]; then order="reference this"; else order="this reference"; fi
  for side in $order; do
    load=$(cut -d' ' -f1 /proc/loadavg)
    if ! run "$side" "$out/$side-$i"; then
      echo "transfer_pairs: the $side run of pair $i failed:" >&2
      tail -5 "$out/$side-$i" >&2
      exit 1
    fi
    f=$(figures "$out/$side-$i")
    echo "$f" > "$out/$side-$i.figures"
    printf '  pair %d %-9s %s  (load %s at its start)\n' "$i" "$side" "$f" "$load"
  done
done
columns=$(echo "$names" | wc -w)
for c in $(seq 1 "$columns"); do
  name=$(echo "$names" | cut -d' ' -f"$c")
  mine=$(cat "$out"/this-*.figures | cut -d' ' -f"$c" | median)
  theirs=$(cat "$out"/reference-*.figures | cut -d' ' -f"$c" | median)
  ahead=0
  for i in $(seq 1 "$pairs"); do
    a=$(cut -d' ' -f"$c" "$out/this-$i.figures")
    b=$(cut -d' ' -f"$c" "$out/reference-$i.figures")
    if awk -v a="$a" -v b="$b" 'BEGIN { exit !(a > b) }'; then ahead=$((ahead + 1)); fi
  done
  echo "  $name: this build's median $mine, the reference's $theirs; this build ahead in $ahead of $pairs pairs"
done
