#!/usr/bin/env bash
# Builds the sanitizer configuration and runs the whole suite, then builds the
# fuzz targets and gives each a short bounded run. Incremental on re-runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURN_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j"$jobs"

# The fuzz build needs nothing from the suite, so it runs beside it at the
# lowest priority: it takes the processor time the suite leaves idle while
# its tests wait on nodes and sockets, and never starves their timers.
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURN_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
nice -n 19 cmake --build build/fuzz -j"$jobs" >build/fuzz-build.log 2>&1 &
fuzz_build=$!
trap 'kill "$fuzz_build" 2>/dev/null || true' EXIT

suite=0
ctest --test-dir build/sanitize --output-on-failure -j"$jobs" || suite=$?
fuzz=0
wait "$fuzz_build" || fuzz=$?
trap - EXIT
cat build/fuzz-build.log
if [[ $suite -ne 0 || $fuzz -ne 0 ]]; then
  echo "test.sh: suite status $suite, fuzz build status $fuzz" >&2
  exit 1
fi
ctest --test-dir build/fuzz --output-on-failure -j"$jobs" -L fuzz
