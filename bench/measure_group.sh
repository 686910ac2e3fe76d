#!/bin/sh
# Times the class report on COUNT generated archives (default 10000), first
# without a roster, then with one that spreads them over 30 classes, with
# the tool's peak memory (maximum resident set):
#   bench/measure_group.sh build/release [COUNT]
set -eu
build=${1:-build/release}
count=${2:-10000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bin/make_archives" "$count" "$dir" >/dev/null
run() {
  label=$1
  shift
  start=$(date +%s.%N)
  peak=$(python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)' "$build/bin/tarvelin-relatorio" grupo "$dir" "$@")
  end=$(date +%s.%N)
  echo "grupo $label, $count archives: $(echo "$end - $start" | bc) s, $peak MB at the peak, $(stat -c %s "$out") bytes, $(pdfinfo "$out" | awk '/^Pages:/ {print $2}') pages"
}
out="$dir/grupo.pdf"
run "without a roster" -o "$out"
awk -v n="$count" 'BEGIN {
  print "arquivo;nome;turma"
  for (k = 1; k <= n; ++k) printf "aluno%d;Aluno %d da Silva;%dº %c\n", k, k, 1 + k % 3, substr("ABCDEFGHIJ", 1 + int(k / 3) % 10, 1)
}' >"$dir/alunos.csv"
run "with 30 classes" -o "$out"
out="$dir/turma.pdf"
run "--turma 2º C" --turma "2º C" -o "$out"
