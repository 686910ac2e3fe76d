#!/usr/bin/env bash
# Slow clients beside one browser on the counsellor's panel: a release build,
# 1,000 generated archives, the panel as its own process. While 64
# connections send a header line every 2 s, then 200 of them, then 80 that
# send a byte a second, three ordinary requests for the index are timed; then
# SIGTERM comes while 100 slow connections are open, and the time the panel
# takes to end is printed.
#   bench/measure_panel_slow.sh [ARCHIVES]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/panel_common.sh"
"$build/bin/make_archives" "${1:-1000}" "$dir"
start_panel
curl -s -o /dev/null "http://127.0.0.1:$port/" || true  # the first index reads every archive
for run in "64 linha" "200 linha" "80 byte"; do
  read -r count pace <<<"$run"
  echo "== $count ligações lentas ($pace)"
  "$build/bin/panel_load" --porta "$port" --lentos "$count" --ritmo "$pace" --pedidos 3 || true
done
echo "== SIGTERM com 100 ligações lentas abertas"
"$build/bin/panel_load" --porta "$port" --lentos 100 --segurar 120 &
holder=$!
sleep 2
stop_panel
wait "$holder" || true
