#!/usr/bin/env bash
# Builds the programs and starts the test in this terminal. The data files
# ("pro.dat" and the archived tests "*.krk") go to the directory this is
# started from. The build shows its progress; when it is current the test
# starts at once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/deps.sh" run
build="$here/build/release"
if [ ! -f "$build/CMakeCache.txt" ] || [ ! -f "$build/Makefile" ]; then
  echo "Configuring the build in $build" >&2
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOCTEST_TESTS=OFF -DVOCTEST_BENCHMARKS=OFF >/dev/null
fi
# The build's own progress lines and any error, without the lines of
# targets that are already current.
set +e
cmake --build "$build" -j "$(nproc)" 2>&1 |
  grep --line-buffered -vE '^\[ *[0-9]+%\] Built target |^Consolidate compiler generated|^Scanning dependencies|^g?make(\[[0-9]+\])?: '
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || exit "$status"
exec "$build/bin/tarvelin" "$@"
