#!/usr/bin/env bash
# Builds murn-node (Release) and runs it on the regression-test network.
# Extra arguments are passed to the node.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target murn-node
exec build/release/cli/murn-node --help "$@"
