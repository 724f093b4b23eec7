#!/usr/bin/env bash
# Runs libFuzzer targets from build-fuzz, each for 10 minutes (FUZZ_SECONDS),
# two at a time, over a working corpus in build-fuzz/corpus/NAME seeded from
# fuzz/corpus/NAME. Findings land in build-fuzz/findings/NAME; logs in
# build-fuzz/logs/NAME.log. New coverage can be merged back into the small
# kept corpus with: fuzz/run_fuzzers.sh --merge NAME...
#
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZRX_FUZZ=ON -DZRX_SANITIZE=ON
#   cmake --build build-fuzz --target fuzz_ppm ...
#   fuzz/run_fuzzers.sh fuzz_ppm fuzz_zrx
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-600}
max_len_of() {
  case $1 in
    fuzz_command_line) echo 256 ;;
    fuzz_tracker) echo 1200 ;;
    fuzz_cvid) echo 8192 ;;
    fuzz_xmp) echo 8192 ;;
    *) echo 16384 ;;
  esac
}
merge=0
if [[ ${1:-} == --merge ]]; then merge=1; shift; fi
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_one() {
  local name=$1
  local work=$build/corpus/$name findings=$build/findings/$name
  mkdir -p "$work" "$findings" "$build/logs"
  if [[ $merge == 1 ]]; then
    local fresh; fresh=$(mktemp -d)
    "$build/fuzz/$name" -merge=1 -max_len="$(max_len_of "$name")" "$fresh" fuzz/corpus/$name "$work" \
      >"$build/logs/$name.merge.log" 2>&1
    echo "$name: $(ls "$fresh" | wc -l) inputs cover what the working corpus covers (in $fresh)"
    return
  fi
  "$build/fuzz/$name" "$work" "fuzz/corpus/$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=10 -max_len="$(max_len_of "$name")" -print_final_stats=1 -artifact_prefix="$findings/" \
    >"$build/logs/$name.log" 2>&1 || true
  echo "== $name"
  grep -E "^#[0-9]+.*(DONE|pulse|NEW)" "$build/logs/$name.log" | tail -1
  grep -E "stat::number_of_executed_units|ERROR|SUMMARY" "$build/logs/$name.log" || true
  ls "$findings"
}
# Two at a time: the machine's two cores are shared.
pids=()
for name in "$@"; do
  run_one "$name" &
  pids+=($!)
  if (( ${#pids[@]} == 2 )); then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
wait
