#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a bounded time (ORVAN_FUZZ_SECONDS,
# default 20). A crash fails the run and leaves the input in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${ORVAN_FUZZ_SECONDS:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/findings
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  echo "fuzz: $name for ${seconds}s"
  "$target" "$corpus" -max_total_time="$seconds" -max_len=4096 -print_final_stats=0 \
    -artifact_prefix="build/fuzz/findings/$name-" 2>&1 | tail -n 2
done
