#!/bin/sh
# Time and peak memory of `lista` on COUNT generated archives (default 200)
# with a roster of ROWS rows (default 1000000, about 70 MB), its first COUNT
# rows naming the archives, the rest students without a test:
#   bench/measure_roster.sh build/release [COUNT] [ROWS] [TOOL]
# TOOL: another build's tarvelin-relatorio to compare (make_archives is
# always the build's own).
set -eu
build=${1:-build/release}
count=${2:-200}
rows=${3:-1000000}
tool=${4:-$build/bin/tarvelin-relatorio}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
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
