#!/usr/bin/env bash
# Sending to the school network: SCHOOLS schools (each its own role and
# directory) send TESTS archived tests each, all at once, to a PostgreSQL
# of this script's own (Debian's, socket only, in a temporary directory,
# run as nobody when this runs as root). Prints the time until all are in
# and the rows per second, then a second send of everything (nothing new).
#
#   bench/measure_network.sh [BUILD_DIR] [SCHOOLS] [TESTS]
#     BUILD_DIR  a build tree with tarvelin-relatorio, tarvelin-rede and make_archives (build/release)
set -euo pipefail
build="${1:-build/release}"
schools="${2:-100}"
tests="${3:-1000}"
bin="$(cd "$build/bin" && pwd)"
pgbin=/usr/lib/postgresql/15/bin
work="$(mktemp -d /tmp/rede-bench.XXXXXX)"
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$work"
  as_server=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
server_pid=""
finish() {
  if [ -n "$server_pid" ]; then kill -INT "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT

"${as_server[@]}" "$pgbin/initdb" -D "$work/dados" -U bench -A trust -E UTF8 --locale=C.UTF-8 >/dev/null
printf 'local all bench trust\nlocal all all scram-sha-256\n' > "$work/dados/pg_hba.conf"
"${as_server[@]}" "$pgbin/postgres" -D "$work/dados" -k "$work" -p 5432 -c listen_addresses= \
  -c max_connections=$((schools + 20)) -c shared_buffers=256MB > "$work/servidor.log" 2>&1 &
server_pid=$!
until "$pgbin/pg_isready" -q -h "$work" -p 5432; do sleep 0.1; done
psql=(/usr/lib/postgresql/15/bin/psql -q -X -h "$work" -p 5432 -U bench)
"${psql[@]}" -d postgres -c "CREATE ROLE dono LOGIN CREATEROLE PASSWORD 'dono-bench'" -c "CREATE DATABASE rede OWNER dono"
owner="postgresql://dono:dono-bench@/rede?host=$work&port=5432"
"$bin/tarvelin-rede" prepara "$owner" >/dev/null

# One set of archives, linked into every school's directory.
mkdir -p "$work/arquivos"
"$bin/make_archives" "$tests" "$work/arquivos" 1
openssl rand -hex 32 > "$work/chave-rede.txt"
for s in $(seq 1 "$schools"); do
  inep=$(printf '35%06d' "$s")
  mkdir -p "$work/escolas/$inep"
  cp -al "$work/arquivos" "$work/escolas/$inep/2026"
  password=$("$bin/tarvelin-rede" escola "$inep" --dre "DRE $(( s % 10 ))" "$owner" | sed -n 's/^Senha[^:]*: //p')
  echo "$password" > "$work/escolas/$inep.senha"
done

send_all() {
  local pids=()
  for s in $(seq 1 "$schools"); do
    inep=$(printf '35%06d' "$s")
    PGPASSWORD=$(cat "$work/escolas/$inep.senha") "$bin/tarvelin-relatorio" envia \
      --rede "postgresql://tarvelin_escola_$inep@/rede?host=$work&port=5432" --escola "$inep" \
      --chave-rede "$work/chave-rede.txt" "$work/escolas/$inep" > "$work/escolas/$inep.saida" 2>&1 &
    pids+=($!)
  done
  local failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
  [ "$failed" -eq 0 ] || { echo "$failed envios falharam" >&2; exit 1; }
}

start=$(date +%s.%N)
send_all
end=$(date +%s.%N)
rows=$("${psql[@]}" -d rede -At -c "SELECT count(*) FROM rede.testes")
seconds=$(echo "$end - $start" | bc)
echo "first send: $schools schools x $tests tests = $rows rows in ${seconds} s, $(echo "$rows / $seconds" | bc) rows/s"
start=$(date +%s.%N)
send_all
end=$(date +%s.%N)
echo "second send (nothing new): $(echo "$end - $start" | bc) s; rows now $("${psql[@]}" -d rede -At -c "SELECT count(*) FROM rede.testes")"
echo "database size: $("${psql[@]}" -d rede -At -c "SELECT pg_size_pretty(pg_database_size('rede'))")"
