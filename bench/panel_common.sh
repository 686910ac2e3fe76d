# Shared by the panel's measuring scripts: a release build of the tool and
# its load client, and a panel started as its own process.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/release"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOCTEST_TESTS=OFF >/dev/null
cmake --build "$build" -j 6 --target make_archives panel_load tarvelin-relatorio >/dev/null
# PANEL_TOOL=path/to/tarvelin-relatorio measures another build of the panel.
tool="${PANEL_TOOL:-$build/bin/tarvelin-relatorio}"
work="$(mktemp -d)"
dir="$work/arquivos"
mkdir "$dir"
panel_pid=""
cleanup() {
  if [[ -n "$panel_pid" ]]; then kill -KILL "$panel_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts the panel on $dir at a free port: sets $port and $panel_pid.
start_panel() {
  port="$(free_port)"
  "$tool" painel "$dir" --porta "$port" >"$work/painel.log" 2>&1 &
  panel_pid=$!
  for _ in $(seq 200); do
    grep -q "Ctrl+C" "$work/painel.log" && return 0
    sleep 0.05
  done
  echo "o painel não começou:" >&2
  cat "$work/painel.log" >&2
  return 1
}

# The panel's resident memory now (VmRSS) or at its peak (VmHWM), in MB.
panel_memory() {
  awk -v key="$1:" '$1 == key { printf "%.0f MB", $2 / 1024 }' "/proc/$panel_pid/status"
}

# Sends SIGTERM and prints how long the panel took to end.
stop_panel() {
  local t0 t1
  t0="$(date +%s.%N)"
  kill -TERM "$panel_pid"
  wait "$panel_pid" || true
  t1="$(date +%s.%N)"
  panel_pid=""
  echo "o painel terminou $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') s após o SIGTERM"
}
