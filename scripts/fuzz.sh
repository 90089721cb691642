#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a bounded time (seconds, default
# 20), starting from the inputs kept in fuzz/regression/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCG_BUILD_FUZZ=ON -DCG_BUILD_TESTS=OFF -DCG_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target cg_fuzz_all
# Each target runs on a core of its own, as many at once as there are cores (eight at most: each
# may take up to libFuzzer's 2 GiB); a target that finds a fault fails the script once every
# target has had its time.
shopt -s nullglob
targets=(build-fuzz/fuzz/*_fuzz)
logs=build-fuzz/logs
rm -rf "$logs" && mkdir -p "$logs"
run_one() {
  local target=$1 seconds=$2 logs=$3
  local name corpus
  name=$(basename "$target")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "fuzz/regression/$name" ] && seeds+=("fuzz/regression/$name")
  if "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" \
      > "$logs/$name.log" 2>&1; then
    echo ok > "$logs/$name.status"
  else
    echo failed > "$logs/$name.status"
  fi
}
export -f run_one
parallel=$(nproc)
[ "$parallel" -gt 8 ] && parallel=8
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$logs"
failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  echo "== fuzz $name for ${seconds}s: $(cat "$logs/$name.status" 2>/dev/null || echo 'did not run')"
  if [ "$(cat "$logs/$name.status" 2>/dev/null)" = ok ]; then
    tail -n 3 "$logs/$name.log"
  else
    tail -n 40 "$logs/$name.log" 2>/dev/null || true
    failed=1
  fi
done
exit "$failed"
