#!/usr/bin/env bash
# Builds murn-node (Release) and runs it on the regression-test network with
# its data in ./murn-data. Extra arguments are passed to the node, e.g.
#   scripts/run-node.sh --nomine --rpcport 8335
# MURN_NODE_BIN names an already built murn-node to run instead of building.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

node="${MURN_NODE_BIN:-}"
if [[ -z "$node" ]]; then
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j"$(nproc)" --target murn-node
  node=build/release/cli/murn-node
fi
exec "$node" --regtest "$@"
