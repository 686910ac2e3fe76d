#!/usr/bin/env bash
# The network's page over a state's worth of tests: TESTS tests (two school
# years, each student in both) loaded with COPY into a PostgreSQL of this
# script's own (Debian's, socket only, in a temporary directory, run as
# nobody when this runs as root), the summary tables then made in one pass
# as the triggers would have kept them; then `tarvelin-rede painel` as a
# reader, and CLIENTS pages asked at once, ROUNDS times over, of views of
# every level (network, DRE, school, class, one sex, one grade). Prints
# each kind's p50/p95/max, the whole p95, and the page server's peak
# resident memory.
#
#   bench/measure_network_page.sh [BUILD_DIR] [TESTS] [CLIENTS] [ROUNDS]
#     BUILD_DIR  a build tree with tarvelin-rede (build/release)
set -euo pipefail
build="${1:-build/release}"
tests="${2:-3500000}"
clients="${3:-20}"
rounds="${4:-10}"
bin="$(cd "$build/bin" && pwd)"
pgbin=/usr/lib/postgresql/15/bin
work="$(mktemp -d /tmp/rede-pagina.XXXXXX)"
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$work"
  as_server=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
server_pid=""
page_pid=""
finish() {
  if [ -n "$page_pid" ]; then kill -TERM "$page_pid" 2>/dev/null || true; wait "$page_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill -INT "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT

"${as_server[@]}" "$pgbin/initdb" -D "$work/dados" -U bench -A trust -E UTF8 --locale=C.UTF-8 >/dev/null
printf 'local all bench trust\nlocal all all scram-sha-256\n' > "$work/dados/pg_hba.conf"
"${as_server[@]}" "$pgbin/postgres" -D "$work/dados" -k "$work" -p 5432 -c listen_addresses= \
  -c max_connections=100 -c shared_buffers=512MB -c maintenance_work_mem=512MB -c max_wal_size=8GB \
  -c synchronous_commit=off > "$work/servidor.log" 2>&1 &
server_pid=$!
until "$pgbin/pg_isready" -q -h "$work" -p 5432; do sleep 0.1; done
psql=("$pgbin/psql" -q -X -v ON_ERROR_STOP=1 -h "$work" -p 5432 -U bench)
"${psql[@]}" -d postgres -c "CREATE ROLE dono LOGIN CREATEROLE PASSWORD 'dono-bench'" -c "CREATE DATABASE rede OWNER dono"
owner="postgresql://dono:dono-bench@/rede?host=$work&port=5432"
"$bin/tarvelin-rede" prepara "$owner" >/dev/null

# A state: 90 DREs, 5,000 schools, six classes of four grades each.
start=$(date +%s.%N)
"${psql[@]}" -d rede <<SQL
INSERT INTO rede.dres SELECT 'DRE ' || d, 'bench_dre_' || d FROM generate_series(0, 89) d;
INSERT INTO rede.escolas SELECT to_char(35000000 + s, 'FM00000000'), 'DRE ' || (s % 90), 'bench_escola_' || s
  FROM generate_series(0, 4999) s;
SQL
# The rows, made by PostgreSQL itself and streamed through COPY, the
# triggers off (the summaries are made below, in one pass).
"${psql[@]}" -d rede -c "COPY (
  SELECT 2025 + i % 2, md5('t' || i), to_char(35000000 + a % 5000, 'FM00000000'), 'DRE ' || (a % 5000 % 90),
         md5('a' || a) || md5('b' || a), 'inep', chr(65 + a % 6), (ARRAY['9.º ano', '1.ª série', '2.ª série',
         '3.ª série'])[1 + (a / 7) % 4], CASE WHEN a % 23 = 0 THEN NULL ELSE 1 + a % 2 END, 2008 + a % 4,
         1 + i % 12, 'capacidade', a % 10, repeat('0123456789', 18),
         jsonb_build_array(jsonb_build_array(1 + (a * 7 + (i % 2) * (a % 3)) % 215, 50, 60, 1 + a % 4),
                           jsonb_build_array(1 + (a * 11) % 215, 49, 59, 2), jsonb_build_array(1 + (a * 13) % 215, 48, 58, 1),
                           jsonb_build_array(1 + (a * 17) % 215, 47, 57, 3), jsonb_build_array(1 + (a * 19) % 215, 46, 56, 4),
                           jsonb_build_array(1 + (a * 23) % 215, 45, 55, 1)),
         CASE WHEN a % 5 = 0 THEN ARRAY['respostas_iguais'] ELSE '{}' END, md5('c' || i) || md5('d' || i)
    FROM generate_series(0, $tests - 1) i, LATERAL (SELECT i / 2 AS a) s
) TO STDOUT" | "${psql[@]}" -d rede -c "SET session_replication_role = replica" -c "COPY rede.testes (ano, id, escola, dre,
  pseudonimo, pseudonimo_tipo, turma, serie, sexo, nascimento, mes, modo, grau, respostas, lista, sinais, conteudo)
  FROM STDIN"
loaded=$(date +%s.%N)
"${psql[@]}" -d rede <<'SQL'
INSERT INTO rede.resumo_grupos (ano, dre, escola, turma, serie, sexo, testes, primeiro_nivel, graus)
SELECT ano, min(dre), escola, coalesce(turma, ''), coalesce(serie, ''), coalesce(sexo, 0), count(*),
       ARRAY[count(*) FILTER (WHERE (lista->0->>3)::int = 1), count(*) FILTER (WHERE (lista->0->>3)::int = 2),
             count(*) FILTER (WHERE (lista->0->>3)::int = 3), count(*) FILTER (WHERE (lista->0->>3)::int = 4)],
       ARRAY[count(*) FILTER (WHERE grau = 0), count(*) FILTER (WHERE grau = 1), count(*) FILTER (WHERE grau = 2),
             count(*) FILTER (WHERE grau = 3), count(*) FILTER (WHERE grau = 4), count(*) FILTER (WHERE grau = 5),
             count(*) FILTER (WHERE grau = 6), count(*) FILTER (WHERE grau = 7), count(*) FILTER (WHERE grau = 8),
             count(*) FILTER (WHERE grau = 9)]
  FROM rede.testes GROUP BY 1, 3, 4, 5, 6;
INSERT INTO rede.resumo_profissoes (ano, dre, escola, turma, serie, sexo, profissao, entre_cinco, primeiro)
SELECT ano, min(dre), escola, coalesce(turma, ''), coalesce(serie, ''), coalesce(sexo, 0), (item->>0)::smallint,
       count(*), count(*) FILTER (WHERE lugar = 1)
  FROM rede.testes, jsonb_array_elements(lista) WITH ORDINALITY AS l(item, lugar) WHERE lugar <= 5
 GROUP BY 1, 3, 4, 5, 6, 7;
INSERT INTO rede.resumo_sinais (ano, dre, escola, turma, serie, sexo, sinal, testes)
SELECT ano, min(dre), escola, coalesce(turma, ''), coalesce(serie, ''), coalesce(sexo, 0), s, count(*)
  FROM rede.testes, unnest(sinais) s GROUP BY 1, 3, 4, 5, 6, 7;
WITH last AS (SELECT DISTINCT ON (pseudonimo, ano) * FROM rede.testes ORDER BY pseudonimo, ano, mes DESC, id DESC)
INSERT INTO rede.resumo_seguimento (ano, dre, escola, turma, serie, sexo, seguidos, mantidos)
SELECT d.ano, min(d.dre), d.escola, coalesce(d.turma, ''), coalesce(d.serie, ''), coalesce(d.sexo, 0), count(*),
       count(*) FILTER (WHERE rede.cinco_primeiras(d.lista) = rede.cinco_primeiras(a.lista))
  FROM last d JOIN last a ON a.pseudonimo = d.pseudonimo AND a.ano = d.ano - 1 GROUP BY 1, 3, 4, 5, 6;
ANALYZE;
SQL
summarised=$(date +%s.%N)
rows=$("${psql[@]}" -d rede -At -c "SELECT count(*) FROM rede.testes")
echo "loaded $rows tests with COPY in $(echo "$loaded - $start" | bc) s; summaries made in $(echo "$summarised - $loaded" | bc) s"
echo "summary rows: $("${psql[@]}" -d rede -At -c "SELECT (SELECT count(*) FROM rede.resumo_grupos) || ' grupos, ' ||
  (SELECT count(*) FROM rede.resumo_profissoes) || ' profissoes, ' || (SELECT count(*) FROM rede.resumo_seguimento) || ' seguimento'")"

"$bin/tarvelin-rede" leitor bench "$owner" > "$work/leitor.saida"
role=$(sed -n 's/^Papel \([^ ]*\) pronto.*/\1/p' "$work/leitor.saida")
password=$(sed -n 's/^Senha[^:]*: //p' "$work/leitor.saida")
[ -n "$role" ] && [ -n "$password" ] || { echo "no reader's role" >&2; exit 1; }
"$bin/tarvelin-rede" painel "postgresql://$role:$password@/rede?host=$work&port=5432" --porta 0 \
  > "$work/painel.saida" 2>&1 &
page_pid=$!
for _ in $(seq 1 100); do grep -q 'chave=' "$work/painel.saida" && break; sleep 0.1; done
address=$(grep -o 'http://[^ ]*chave=[0-9a-f]*' "$work/painel.saida" | head -1)
[ -n "$address" ] || { cat "$work/painel.saida" >&2; exit 1; }
base="${address%%/?chave=*}"
cookie=$(curl -s -o /dev/null -D - "$address" | sed -n 's/^Set-Cookie: \(rede_sessao=[0-9a-f]*\).*/\1/p')
[ -n "$cookie" ] || { echo "no session" >&2; exit 1; }

# The views asked: CLIENTS at once, each a different group, ROUNDS times.
: > "$work/pedidos"
for r in $(seq 1 "$rounds"); do
  for c in $(seq 1 "$clients"); do
    n=$(( (r * clients + c) * 37 ))
    school=$(printf '35%06d' $(( n % 5000 )))
    case $(( c % 6 )) in
      0) echo "rede /visao?ano=2026" ;;
      1) echo "dre /visao?ano=2026&dre=DRE%20$(( n % 90 ))" ;;
      2) echo "escola /visao?ano=2026&escola=$school" ;;
      3) echo "turma /visao?ano=2026&escola=$school&turma=$(printf "\\x$(printf %x $(( 65 + n % 6 )))")" ;;
      4) echo "sexo /visao?ano=2026&dre=DRE%20$(( n % 90 ))&sexo=2" ;;
      5) echo "serie /visao?ano=2026&serie=1.%C2%AA%20s%C3%A9rie&dre=DRE%20$(( n % 90 ))" ;;
    esac >> "$work/pedidos"
  done
done
ask() {
  curl -s -o /dev/null -w "$1 %{http_code} %{time_total}\n" -H "Cookie: $cookie" "$base$2"
}
export -f ask
export base cookie
xargs -P "$clients" -L 1 bash -c 'ask "$0" "$1"' < "$work/pedidos" > "$work/tempos"
bad=$(awk '$2 != 200' "$work/tempos" | wc -l)
[ "$bad" -eq 0 ] || { echo "$bad pages failed" >&2; awk '$2 != 200' "$work/tempos" | head >&2; exit 1; }
for kind in rede dre escola turma sexo serie; do
  awk -v k="$kind" '$1 == k { print $3 }' "$work/tempos" | sort -n | awk -v k="$kind" '
    { t[NR] = $1 } END { printf "%-7s %4d pages: p50 %.3f s, p95 %.3f s, max %.3f s\n", k, NR, t[int(NR * 0.5 + 0.5)],
                          t[int(NR * 0.95 + 0.5)], t[NR] }'
done
awk '{ print $3 }' "$work/tempos" | sort -n | awk '{ t[NR] = $1 } END {
  printf "all     %4d pages, %s at once: p95 %.3f s\n", NR, "'"$clients"'", t[int(NR * 0.95 + 0.5)] }'
echo "page server's peak resident memory: $(awk '/VmHWM/ { print $2, $3 }' "/proc/$page_pid/status")"
