#!/usr/bin/env bash
# Memory of the counsellor's panel over a large directory: a release build,
# 50,000 generated archives, the panel as its own process, 200 clients with
# 20 requests each on pages of the index (in random orders), then on
# students' pages. Prints the first index's time, the latencies, and the
# panel's resident memory at its peak and after the load.
#   bench/measure_panel_memory.sh [ARCHIVES] [CLIENTS] [REQUESTS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/panel_common.sh"
"$build/bin/make_archives" "${1:-50000}" "$dir"
start_panel
echo "memória ao começar: $(panel_memory VmRSS)"
"$build/bin/panel_load" "$dir" --porta "$port" --clientes "${2:-200}" --pedidos "${3:-20}"
echo "memória no pico: $(panel_memory VmHWM); depois da carga: $(panel_memory VmRSS)"
stop_panel
