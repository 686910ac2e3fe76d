#!/usr/bin/env bash
# The style and static checks of the code: clang-format (.clang-format) must
# change nothing in any source, and clang-tidy (.clang-tidy) must find
# nothing in the product's sources. Uses the compile commands of a clang
# build (build/lint), which it configures; builds only what is generated.
#   lint.sh [FILE...]    tidy only these product sources (default: all)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror "${sources[@]}"

build="$here/build/lint"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DVOCTEST_TESTS=OFF -DVOCTEST_BENCHMARKS=OFF >/dev/null
if [ $# -gt 0 ]; then
  product=("$@")
else
  mapfile -t product < <(git ls-files '*.cpp' | grep -v -E '^(tests|bench)/')
fi
run-clang-tidy -p "$build" -j "$(nproc)" -quiet "${product[@]}" > "$build/tidy.log" 2>&1 || true
if grep -q -E '(warning|error): ' "$build/tidy.log"; then
  grep -E -A3 '(warning|error): ' "$build/tidy.log" >&2
  echo "lint: clang-tidy found the above" >&2
  exit 1
fi
echo "lint: clang-format and clang-tidy clean"
