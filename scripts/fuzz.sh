#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, ASan + UBSan) and runs each one, seeded from
# tests/fuzz/corpus/<target>/. New inputs go to a scratch corpus, never into the repository.
#   scripts/fuzz.sh [SECONDS]   each target for SECONDS (default 60)
#   scripts/fuzz.sh --runs N    each target for N executions (what CI does)
# Prints one line per target with its executions; exits non-zero when any target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."
limit=(-max_total_time="${1:-60}")
if [ "${1:-}" = "--runs" ]; then
  limit=(-runs="${2:?--runs wants a number}")
fi
scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target fuzz_all --parallel "$(nproc)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Qt keeps caches for the whole process: leak checks would stop every run and report them.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
passed=0
summary=()
for corpus in tests/fuzz/corpus/*/; do
  target=$(basename "$corpus")
  mkdir -p "$scratch/$target"
  log="$scratch/$target.log"
  if build-fuzz/bin/fuzz_"$target" "${limit[@]}" -max_len=65536 -rss_limit_mb=2048 \
       -artifact_prefix="build-fuzz/crash-$target-" "$scratch/$target" "$corpus" >"$log" 2>&1; then
    status=ok
    passed=$((passed + 1))
  else
    status=CRASHED
    failed=$((failed + 1))
    tail -40 "$log"
  fi
  runs=$(grep -ao 'Done [0-9]* runs in [0-9]* second' "$log" | tail -1 || true)
  summary+=("fuzz_$target: $status, ${runs:-no summary}")
done
printf '%s\n' "${summary[@]}"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
