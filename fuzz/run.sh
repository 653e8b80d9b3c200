#!/usr/bin/env bash
# Builds the libFuzzer harnesses (the fuzz preset, clang-14) and runs each for SECONDS seconds,
# seeded from fuzz/corpus/<harness>/ when that folder exists. Fails on the first crash, and on the
# first undefined behaviour (the build stops there too; the options make sure of it).
#   fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
jobs=$(nproc 2>/dev/null || echo 2)

harnesses=()
for source in fuzz/*_fuzz.cpp; do harnesses+=("$(basename "$source" .cpp)"); done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target "${harnesses[@]}"

export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:abort_on_error=1:print_stacktrace=1"

work="build/fuzz/runs"
mkdir -p "$work"
status=0
for harness in "${harnesses[@]}"; do
  binary="build/fuzz/fuzz/$harness"
  [ -x "$binary" ] || { echo "missing $binary" >&2; status=1; continue; }
  # New inputs go to a scratch corpus; the seeds in the repository stay as they are.
  corpus="$work/$harness.corpus"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$harness" ] && seeds=("fuzz/corpus/$harness")
  echo "== $harness: ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/$harness-" "$corpus" "${seeds[@]}"; then
    echo "== $harness: crash; the input is in $work/" >&2
    status=1
  fi
done
exit "$status"
