#!/usr/bin/env bash
# Load on the counsellor's panel: a release build, 1,000 generated archives,
# 50 clients with 200 requests each on pages of the index, then on students' pages.
#   bench/measure_panel.sh [ARCHIVES] [CLIENTS] [REQUESTS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/release"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOCTEST_TESTS=OFF >/dev/null
cmake --build "$build" -j 6 --target make_archives panel_load >/dev/null
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$build/bin/make_archives" "${1:-1000}" "$dir"
"$build/bin/panel_load" "$dir" --clientes "${2:-50}" --pedidos "${3:-200}"
