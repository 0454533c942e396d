#!/usr/bin/env bash
# Runs libFuzzer targets, each from its seed corpus in fuzz/corpus/<name>/, for a while and prints
# their executions and crashes; a crashing input is kept in artifacts/fuzz-<name>/.
# Usage: bench/fuzz.sh [seconds per target, default 180] [target names...; default all]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH="${1:-180}"
shift || true
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages clang libclang-rt-14-dev

BUILD="$ROOT/build/fuzz"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DGLIMRA_BUILD_FUZZ=ON -DGLIMRA_BUILD_TESTS=OFF >/dev/null
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(ls "$ROOT/fuzz/corpus")
cmake --build "$BUILD" --target "${targets[@]/#/fuzz_}" >/dev/null

printf '%-16s %14s %10s %8s\n' target executions "exec/s" crashes
for name in "${targets[@]}"; do
    # The fuzzer adds what it finds to its first folder: a copy, so the repo keeps its small seed set.
    mkdir -p "$WORK/$name/corpus" "$WORK/$name/crashes"
    cp "$ROOT/fuzz/corpus/$name/"* "$WORK/$name/corpus/"
    session_wait "$BUILD/fuzz/fuzz_$name" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
        -artifact_prefix="$WORK/$name/crashes/" "$WORK/$name/corpus" > "$WORK/$name/log" 2>&1 || true
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$WORK/$name/log")"
    speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$WORK/$name/log")"
    crashes="$(find "$WORK/$name/crashes" -type f | wc -l)"
    printf '%-16s %14s %10s %8d\n' "$name" "${runs:-?}" "${speed:-?}" "$crashes"
    if [ "$crashes" -gt 0 ]; then
        mkdir -p "$ROOT/artifacts/fuzz-$name"
        cp "$WORK/$name/crashes/"* "$WORK/$name/log" "$ROOT/artifacts/fuzz-$name/"
    fi
done
