#!/bin/sh
# Times the privacy commands on a school of COUNT students (default 5000)
# with a test in each of two years and a roster per year that ties the two
# by the student's number:
#   bench/measure_privacy.sh build/release [COUNT]
set -eu
build=${1:-build/release}
count=${2:-5000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
tool="$(cd "$build" && pwd)/bin/tarvelin-relatorio"
for year in 2025 2026; do
  mkdir -p "$dir/$year"
  "$build/bin/make_archives" "$count" "$dir/$year" "$year" >/dev/null
  awk -v n="$count" -v y="$year" 'BEGIN {
    print "id;arquivo;nome;turma;ano;observacoes"
    for (k = 1; k <= n; ++k) printf "%d;aluno%d;Aluno %d da Silva;9%c;%s;\n", 100000 + k, k, k, substr("ABCDEFGHIJ", 1 + k % 10, 1), y
  }' >"$dir/$year/alunos.csv"
done
run() {
  label=$1
  shift
  start=$(date +%s.%N)
  (cd "$dir" && "$tool" "$@" >/dev/null)
  end=$(date +%s.%N)
  echo "$label: $(echo "$end - $start" | bc) s"
}
echo "$count students, $((2 * count)) tests in $dir/2025 and $dir/2026"
run "exporta csv (one year)" exporta "$dir/2026" -o "$dir/turma.csv"
run "exporta --pseudonimo csv (one year)" exporta --pseudonimo "$dir/2026" -o "$dir/pesquisa.csv"
run "exporta json with historico (one year)" exporta --formato json "$dir/2026" -o "$dir/turma.json"
run "mostra --id (two sittings)" mostra --id 100001 --historico
run "privacidade inventario" privacidade inventario "$dir"
run "privacidade titular" privacidade titular "$dir/2026/aluno7" -o "$dir/pedido"
run "privacidade apaga (one student, both years)" privacidade apaga "$dir/2026/aluno7" --sim
run "privacidade retencao --antes-de 2026 (listing)" privacidade retencao "$dir" --antes-de 2026
