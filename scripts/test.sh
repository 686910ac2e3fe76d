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
# Debug: with the sanitizers, RelWithDebInfo builds too (and runs the suite
# in about 60 % of the time) but takes about 2.5 times as long to compile,
# more than the suite gains; VOCTEST_TEST_BUILD_TYPE=RelWithDebInfo runs it so.
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE="${VOCTEST_TEST_BUILD_TYPE:-Debug}" -DVOCTEST_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
"$here/scripts/fuzz.sh" 15
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
