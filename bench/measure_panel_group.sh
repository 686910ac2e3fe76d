#!/usr/bin/env bash
# The class report under load: a release build, 50,000 generated archives,
# the panel as its own process. The index and a student's page alone, then
# with 16, then 32 requests for /grupo.pdf at once (after an archive
# changed, so that each run makes the report); prints how each
# request ended, the pages' latencies meanwhile and the panel's peak memory.
# PANEL_TOOL=path measures another build of the panel.
#   bench/measure_panel_group.sh [ARCHIVES]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/panel_common.sh"
"$build/bin/make_archives" "${1:-50000}" "$dir"
start_panel
t0="$(date +%s.%N)"
curl -s -o /dev/null "http://127.0.0.1:$port/"  # the first index reads every archive
echo "primeiro índice: $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s; memória: $(panel_memory VmRSS)"
echo "== as páginas sem relatório"
"$build/bin/panel_load" --porta "$port" --grupo 0
for count in 16 32; do
  # An archive changed: the report is made again, not taken from the last run.
  touch "$dir/$(ls "$dir" | head -1)"
  echo "== $count pedidos de grupo.pdf ao mesmo tempo"
  "$build/bin/panel_load" --porta "$port" --grupo "$count"
  echo "memória no pico: $(panel_memory VmHWM); agora: $(panel_memory VmRSS)"
done
stop_panel
