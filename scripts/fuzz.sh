#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each one on its seed
# corpus for a bounded time, then prints the executions of each.
#   fuzz.sh [SECONDS] [TARGET...]    SECONDS per target (default 15);
#                                    targets: evaluation questionnaire
#                                    input_text handover roster page_message
#                                    import (default all)
# FUZZ_JOBS=N runs N processes per target side by side (default 1).
# FUZZ_CORPUS=DIR keeps the grown corpus in DIR/TARGET (default: a
# temporary folder, thrown away). An input that breaks a target is kept in
# build/fuzz/findings/TARGET/ and the script fails; copy it to
# tests/fuzz/regressions/TARGET/ with the fix, and the replay test runs it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-15}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(evaluation questionnaire input_text handover roster page_message import)
jobs="${FUZZ_JOBS:-1}"

build="$here/build/fuzz"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCTEST_FUZZ=ON \
  -DVOCTEST_TESTS=OFF -DVOCTEST_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzz}" >/dev/null

declare -A max_len=([evaluation]=70000 [questionnaire]=40000 [input_text]=4096 [handover]=9000 [roster]=65536
                    [page_message]=4096 [import]=65536)
scratch_root=/dev/shm
[ -w "$scratch_root" ] || scratch_root="${TMPDIR:-/tmp}"
work="$(mktemp -d "$scratch_root/voctest-fuzz-run.XXXXXX")"
trap 'rm -rf "$work"' EXIT

failed=0
for t in "${targets[@]}"; do
  corpus="${FUZZ_CORPUS:+$FUZZ_CORPUS/$t}"
  corpus="${corpus:-$work/corpus-$t}"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings" "$work/tmp-$t"
  # The inputs that once broke a target seed it too: mutations of a fault
  # search beside it.
  seeds=("$here/tests/fuzz/corpus/$t")
  [ -d "$here/tests/fuzz/regressions/$t" ] && seeds+=("$here/tests/fuzz/regressions/$t")
  pids=()
  for ((j = 0; j < jobs; ++j)); do
    TMPDIR="$work/tmp-$t" "$build/bin/${t}_fuzz" -max_total_time="$seconds" -timeout=10 \
      -max_len="${max_len[$t]}" -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" "${seeds[@]}" >"$work/$t-$j.log" 2>&1 &
    pids+=($!)
  done
  status=0
  for p in "${pids[@]}"; do wait "$p" || status=1; done
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t"-*.log | awk '{ n += $1 } END { print n + 0 }')"
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "$t: FAILED after $runs executions; inputs kept in $findings" >&2
    grep -h -m 3 -E '^(==[0-9]+==ERROR|SUMMARY|broken promise)' "$work/$t"-*.log >&2 || true
  else
    echo "$t: $runs executions in ${seconds} s x $jobs process(es), no failure"
  fi
done
exit "$failed"
