#!/usr/bin/env bash
# Checks the style and the static analysis (scripts/lint.sh), builds
# everything under AddressSanitizer and UndefinedBehaviorSanitizer and runs
# each fuzz target for a short while (scripts/fuzz.sh), then every test
# (unit, in-process ring, terminal tests in tmux).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/deps.sh" test
"$here/scripts/lint.sh"
build="$here/build/test"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVOCTEST_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
"$here/scripts/fuzz.sh" 15
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
