#!/usr/bin/env bash
# tarvelin-sala with 60 students at once (bench/lab_load.cpp): memory per
# session with its ring, the server's CPU while they think, key -> screen at
# a person's pace, a whole test at full speed; first over WebSockets, then
# again (a fresh server and class) by long polling, as pages go on where the
# network blocks WebSockets. A release build is measured:
#   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release -j4
#   bench/measure_lab.sh [build/release] [SESSIONS]
set -euo pipefail
build="${1:-build/release}"
sessions="${2:-60}"
root="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT

# A class of $sessions students with their codes in $1, and its server; sets $server and $port.
start_server() {
  local dir="$1"
  mkdir -p "$dir"
  {
    printf 'arquivo;nome;turma\r\n'
    for i in $(seq 1 "$sessions"); do printf 'aluno%02d;Aluno %d;9A\r\n' "$i" "$i"; done
  } > "$dir/alunos.csv"
  "$build/bin/tarvelin-sala" codigos "$dir" > "$dir/codigos.csv" 2>/dev/null
  "$build/bin/tarvelin-sala" "$dir" --porta 0 --sessoes "$sessions" > "$dir/saida" 2>"$dir/erros" &
  server=$!
  for _ in $(seq 100); do grep -q 'professor?chave' "$dir/saida" && break; sleep 0.1; done
  port="$(grep -o 'http://127.0.0.1:[0-9]*/' "$dir/saida" | head -1 | sed 's/.*:\([0-9]*\)\/$/\1/')"
}

start_server "$root/websocket"
timeout 300 "$build/bin/lab_load" "$port" "$server" "$root/websocket/codigos.csv" "$sessions"
kill -TERM "$server"
start=$(date +%s.%N)
wait "$server" || true
echo "SIGTERM com $sessions sessões: fim em $(echo "$(date +%s.%N) - $start" | bc) s;" \
     "$(ls "$root"/websocket/*.krk 2>/dev/null | wc -l) arquivos na turma"

start_server "$root/sondagem"
timeout 300 "$build/bin/lab_load" "$port" "$server" "$root/sondagem/codigos.csv" "$sessions" sondagem
kill -TERM "$server"
wait "$server" || true
server=""
