#!/bin/sh
# Time and peak memory of `lista` on COUNT generated archives (default 200)
# with a roster of ROWS rows (default 1000000, about 64 MB), its first COUNT
# rows naming the archives, the rest students without a test; then the
# panel's peak memory after its index and a student's page (PORT, default
# 18950, on 127.0.0.1):
#   bench/measure_roster.sh build/release [COUNT] [ROWS] [TOOL]
# TOOL: another build's tarvelin-relatorio to compare (make_archives is
# always the build's own).
set -eu
build=${1:-build/release}
count=${2:-200}
rows=${3:-1000000}
tool=${4:-$build/bin/tarvelin-relatorio}
dir=$(mktemp -d)
port=${PORT:-18950}
panel=
trap '[ -z "$panel" ] || kill "$panel" 2>/dev/null; rm -rf "$dir"' EXIT
"$build/bin/make_archives" "$count" "$dir" >/dev/null
ls "$dir" | sed -n 's/\.krk$//p' >"$dir/names"
awk -v n="$rows" 'NR == FNR { name[++archives] = $0; next }
  END {
    print "arquivo;nome;turma;ano;data;observacoes"
    for (k = 1; k <= n; ++k)
      printf "%s;Aluno %d Souza da Silva;%dº %c;2026;14/03/2026;nota %d\n",
        k <= archives ? name[k] : "sem" k, k, 6 + k % 4, substr("ABCDEFGHIJ", 1 + int(k / 4) % 10, 1), k % 97
  }' "$dir/names" "$dir/names" >"$dir/alunos.csv"
size=$(stat -c %s "$dir/alunos.csv")
/usr/bin/time -f "%e %M" -o "$dir/time" "$tool" lista "$dir" >"$dir/out" 2>"$dir/err" || true
read -r seconds kilobytes <"$dir/time"
echo "lista, $count archives, roster of $rows rows ($((size / 1048576)) MB): $seconds s, peak RSS $((kilobytes / 1024)) MB, $(wc -l <"$dir/out") lines"
if [ -s "$dir/err" ]; then head -n 3 "$dir/err"; fi

"$tool" painel "$dir" --porta "$port" >"$dir/panel.out" 2>&1 &
panel=$!
# Until the panel answers (it reads the roster first).
until curl -s -o /dev/null "http://127.0.0.1:$port/"; do
  kill -0 "$panel" 2>/dev/null || { cat "$dir/panel.out"; exit 1; }
  sleep 0.2
done
curl -s -o /dev/null "http://127.0.0.1:$port/aluno/$(head -n 1 "$dir/names")"
echo "painel, same files: peak RSS $(awk '/^VmHWM/ {print int($2 / 1024)}' "/proc/$panel/status") MB"
