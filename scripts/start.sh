#!/usr/bin/env bash
# Builds the programs and starts the test in this terminal. The data files
# ("pro.dat" and the archived tests "*.krk") go to the directory this is
# started from.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/deps.sh" run
build="$here/build/release"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOCTEST_TESTS=OFF -DVOCTEST_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
exec "$build/bin/tarvelin"
