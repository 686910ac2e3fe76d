#!/usr/bin/env bash
# Slow clients beside one browser on the counsellor's panel: a release build,
# 1,000 generated archives, the panel as its own process. While 64
# connections send a header line every 2 s, then 200 of them, then 300, then
# 80 that send a byte a second, three ordinary requests for the index are
# timed; 300 slow connections are held while 127.0.0.1 and localhost are
# probed four times each; then
# SIGTERM comes while 100 slow connections are open, and the time the panel
# takes to end is printed.
#   bench/measure_panel_slow.sh [ARCHIVES]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/panel_common.sh"
"$build/bin/make_archives" "${1:-1000}" "$dir"
start_panel
curl -s -o /dev/null "http://127.0.0.1:$port/" || true  # the first index reads every archive
for run in "64 linha" "200 linha" "300 linha" "80 byte"; do
  read -r count pace <<<"$run"
  echo "== $count ligações lentas ($pace)"
  "$build/bin/panel_load" --porta "$port" --lentos "$count" --ritmo "$pace" --pedidos 3 || true
done
echo "== 300 ligações lentas de um processo; sondas de http://127.0.0.1:$port/ e http://localhost:$port/"
"$build/bin/panel_load" --porta "$port" --lentos 300 --segurar 15 >/dev/null &
holder=$!
sleep 2
for url in "http://127.0.0.1:$port/" "http://localhost:$port/"; do
  for probe in 1 2 3 4; do
    curl -s -o /dev/null -m 10 -w "$url sonda $probe: estado %{http_code} em %{time_total} s\n" "$url" || echo "$url sonda $probe: falhou"
  done
done
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
echo "== SIGTERM com 100 ligações lentas abertas"
"$build/bin/panel_load" --porta "$port" --lentos 100 --segurar 120 &
holder=$!
sleep 2
stop_panel
wait "$holder" || true
