#!/usr/bin/env bash
# Measures the instant-message decisions of two builds side by side: the tree at REV (default
# main), built in a temporary folder, against this tree's build/; each is installed to a temporary
# folder with a host of its own, and bench/decision_compare alternates the calls between the two,
# so that both see the same disk at the same moments. Not part of the tests.
#
#   scripts/decision_compare.sh [REV] [--calls N]
set -euo pipefail
cd "$(dirname "$0")/.."
REV=main
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then REV=$1; shift; fi

WORK=$(mktemp -d /tmp/channelguard-compare.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -f /dev/shm/"cmp$$_"* 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

cmake --build build -j4 >/dev/null
mkdir -p "$WORK/src"
git archive "$REV" | tar -x -C "$WORK/src"
echo "decision_compare: building $REV ($(git rev-parse --short "$REV"))" >&2
cmake -S "$WORK/src" -B "$WORK/src/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCG_BUILD_BENCH=OFF -DCG_BUILD_TESTS=OFF >/dev/null
cmake --build "$WORK/src/build" -j4 >/dev/null

start_host() {  # build folder, tree folder, shared-memory prefix
  cmake --install "$1" --prefix "$2" >/dev/null
  printf '\nshm_prefix = %s\n' "$3" >> "$2/conf/platform.conf"
  CG_AGENT_ROOT="$2" "$2/dlphostdata" >/dev/null 2>&1 &
  PIDS+=($!)
}
start_host "$WORK/src/build" "$WORK/before" "cmp$$_b_"
start_host build "$WORK/after" "cmp$$_a_"
for _ in $(seq 1 100); do
  [ -S "$WORK/before/var/run/dlphostdata.sock" ] && [ -S "$WORK/after/var/run/dlphostdata.sock" ] && break
  sleep 0.1
done
build/bench/decision_compare "$WORK/before/var/run/dlphostdata.sock" \
  "$WORK/after/var/run/dlphostdata.sock" docs/examples/demo-policy.json "$@"
