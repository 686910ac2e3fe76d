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

dir="$root/websocket"
# A resume after kill -9 of the server: every student part-way through the
# questionnaire, the server killed, started again, every code back; the time
# until every ring stands again at its student's question.
"$build/bin/tarvelin-sala" "$dir" --porta 0 --sessoes "$sessions" > "$dir/saida" 2>"$dir/erros" &
server=$!
for _ in $(seq 100); do grep -q 'professor?chave' "$dir/saida" && break; sleep 0.1; done
port="$(grep -o 'http://127.0.0.1:[0-9]*/' "$dir/saida" | head -1 | sed 's/.*:\([0-9]*\)\/$/\1/')"
timeout 300 "$build/bin/lab_resume" prepara "$port" "$dir/codigos.csv" "$sessions" | sort > "$dir/onde"
kill -KILL "$server"
wait "$server" 2>/dev/null || true
sleep 1  # the rings see their terminal go and end
"$build/bin/tarvelin-sala" "$dir" --porta 0 --sessoes "$sessions" > "$dir/saida" 2>"$dir/erros" &
server=$!
for _ in $(seq 100); do grep -q 'professor?chave' "$dir/saida" && break; sleep 0.1; done
port="$(grep -o 'http://127.0.0.1:[0-9]*/' "$dir/saida" | head -1 | sed 's/.*:\([0-9]*\)\/$/\1/')"
start=$(date +%s.%N)
"$build/bin/lab_resume" retoma "$port" "$dir/codigos.csv" "$sessions" &
clients=$!
# Until each student is back at a question or sent to the form.
for _ in $(seq 2400); do
  [ "$(grep -c -e ' voltou à pergunta [0-9]*$' -e 'não voltou' "$dir/erros")" -ge "$(wc -l < "$dir/onde")" ] && break
  sleep 0.05
done
took="$(echo "$(date +%s.%N) - $start" | bc)"
sed -n 's/^tarvelin-sala: o teste de \(.*\) voltou à pergunta \([0-9]*\)$/\1 \2/p' "$dir/erros" | sort > "$dir/voltou"
kill "$clients" 2>/dev/null; wait "$clients" 2>/dev/null || true
echo "retomada após kill -9 com $sessions alunos no meio do teste: $(wc -l < "$dir/voltou") de" \
     "$(wc -l < "$dir/onde") de volta em ${took} s;" \
     "$(if cmp -s "$dir/onde" "$dir/voltou"; then echo "cada um na sua pergunta"; else echo "PERGUNTAS DIFERENTES"; fi);" \
     "$(grep -c 'não voltou' "$dir/erros" || true) para a versão acessível"
