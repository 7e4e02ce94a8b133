#!/usr/bin/env bash
# Generates the test schemas with protoc-gen-zelk and compares the output with the golden files.
# Usage: check_golden.sh PROTOC PLUGIN SOURCE_DIR [--update]
set -euo pipefail
protoc=$1 plugin=$2 src=$3 mode=${4:-}
here=$src/platform/proto/gen/tests
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$protoc" --plugin=protoc-gen-zelk="$plugin" --zelk_out="$out" \
  -I "$here/testdata" -I "$src/proto" zelk/gentest/kinds.proto zelk/gentest/service.proto
if [ "$mode" = --update ]; then
  rm -rf "$here/golden" && mkdir -p "$here/golden" && cp -r "$out"/. "$here/golden/"
  echo "golden files updated"
  exit 0
fi
if ! diff -ru "$here/golden" "$out"; then
  echo "generated code differs from platform/proto/gen/tests/golden; if the change is intended, run scripts/regen-golden and commit the result" >&2
  exit 1
fi
echo "golden output matches"
