#!/usr/bin/env bash
# Installs the pinned js-libp2p set when it is missing (CI starts from a clean clone), then
# runs the interop peer (peer.mjs) on standard input and output.
set -euo pipefail
cd "$(dirname "$0")"
../install_once.sh . libp2p @chainsafe/libp2p-noise @libp2p/kad-dht @libp2p/circuit-relay-v2
exec node peer.mjs "$@"
