#!/usr/bin/env bash
# Checks the style and the static analysis (scripts/lint.sh), builds
# everything under AddressSanitizer and UndefinedBehaviorSanitizer and the
# Release tree of the README, runs each fuzz target for a short while
# (scripts/fuzz.sh), then every test (unit, in-process ring, terminal tests
# in tmux). Arguments go to ctest: "-L lab" runs the tests of one layer, and
# a selection that matches no test fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/deps.sh" test
"$here/scripts/lint.sh"
# Debug: with the sanitizers, RelWithDebInfo builds too (and runs the suite
# in about 60 % of the time) but takes about 2.5 times as long to compile,
# more than the suite gains; VOCTEST_TEST_BUILD_TYPE=RelWithDebInfo runs it so,
# in a tree of its own so that neither build undoes the other.
type="${VOCTEST_TEST_BUILD_TYPE:-Debug}"
build="$here/build/test"
if [ "$type" != Debug ]; then build="$here/build/test-${type,,}"; fi
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE="$type" -DVOCTEST_SANITIZE=ON -DVOCTEST_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
# The Release build of the README's "Installing", with its tests and
# benchmarks (built, not run here) and warnings as errors, so that every
# documented build is proven to build.
release="$here/build/release"
cmake -S "$here" -B "$release" -DCMAKE_BUILD_TYPE=Release -DVOCTEST_TESTS=ON -DVOCTEST_BENCHMARKS=ON \
  -DVOCTEST_WERROR=ON >/dev/null
cmake --build "$release" -j "$(nproc)"
"$here/scripts/fuzz.sh" 15
cd "$build"
ctest --output-on-failure --no-tests=error -j "$(nproc)" "$@"
