#!/usr/bin/env bash
# A stop of tarvelin-sala with SESSIONS rings part-way through the
# questionnaire (bench/lab_resume.cpp prepares them): the time from SIGTERM
# (or SIGINT, SIGHUP) to the server's end, and what its last line says.
#   bench/measure_lab_stop.sh [build/release] [SESSIONS] [SIGNAL]
set -euo pipefail
build="${1:-build/release}"
sessions="${2:-200}"
signal="${3:-TERM}"
dir="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
{
  printf 'arquivo;nome;turma\r\n'
  for i in $(seq 1 "$sessions"); do printf 'aluno%03d;Aluno %d;9A\r\n' "$i" "$i"; done
} > "$dir/alunos.csv"
"$build/bin/tarvelin-sala" codigos "$dir" > "$dir/codigos.csv" 2>/dev/null
"$build/bin/tarvelin-sala" "$dir" --porta 0 --sessoes "$sessions" > "$dir/saida" 2>"$dir/erros" &
server=$!
for _ in $(seq 100); do grep -q 'professor?chave' "$dir/saida" && break; sleep 0.1; done
port="$(grep -o 'http://127.0.0.1:[0-9]*/' "$dir/saida" | head -1 | sed 's/.*:\([0-9]*\)\/$/\1/')"
timeout 300 "$build/bin/lab_resume" prepara "$port" "$dir/codigos.csv" "$sessions" > "$dir/onde"
rings=$(pgrep -c -P "$server" || true)
start=$(date +%s.%N)
kill -"$signal" "$server"
wait "$server" || true
took="$(echo "$(date +%s.%N) - $start" | bc)"
echo "SIG$signal com $rings anéis no meio do teste: fim em $took s; $(grep -c "fica guardado" "$dir/erros" || true) guardados;" \
     "$(find "$dir/.tarvelin/sessoes" -mindepth 1 -maxdepth 1 | wc -l) pastas de sessão deixadas;" \
     "$(wc -l < "$dir/.tarvelin/sessoes.jsonl") sessões registradas; $(tail -1 "$dir/saida")"
