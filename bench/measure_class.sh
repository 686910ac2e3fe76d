#!/bin/sh
# Times the class exports on COUNT generated archives (default 10000):
#   bench/measure_class.sh build/rel [COUNT]
set -eu
build=${1:-build/rel}
count=${2:-10000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bin/make_archives" "$count" "$dir" >/dev/null
"$build/bin/tarvelin-relatorio" alunos "$dir" >/dev/null
for format in xlsx csv-pt; do
  start=$(date +%s.%N)
  "$build/bin/tarvelin-relatorio" exporta --formato "$format" -o "$dir/out.$format" "$dir"
  end=$(date +%s.%N)
  echo "exporta --formato $format, $count archives: $(echo "$end - $start" | bc) s, $(stat -c %s "$dir/out.$format") bytes"
done
