#!/usr/bin/env bash
# Installs the pinned js-libp2p set when it is missing (CI starts from a clean clone), then
# runs the interop peer (peer.mjs) on standard input and output.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/libp2p ] || [ ! -d node_modules/@chainsafe/libp2p-noise ]; then
  npm ci --no-audit --no-fund --loglevel=error >&2
fi
exec node peer.mjs "$@"
