#!/usr/bin/env bash
# Runs the benchmarks in one go and writes their figures, with a description of the machine, to
# docs/performance.md: the RPC round trip and throughput, the host's decision latency for an
# instant message and a 1 MiB print, copies through the guarded USB view, the content engine next
# to bare Vectorscan and ripgrep, documents of every format the engine reads, a fleet of 1,000
# report couriers delivering over RELP to one rsyslogd, and `dlpagent scan` with one thread and
# with many.
# Not part of the tests: the figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

DIR=$(mktemp -d /tmp/channelguard-bench.XXXXXX)
HOST_PID=""
cleanup() {
  if [ -n "$HOST_PID" ] && kill -0 "$HOST_PID" 2>/dev/null; then kill -TERM "$HOST_PID"; wait "$HOST_PID" || true; fi
  rm -f /dev/shm/"bench$$_"* 2>/dev/null || true
  rm -rf "$DIR"
}
trap cleanup EXIT
cmake --install build --prefix "$DIR" >/dev/null
printf '\nshm_prefix = bench%s_\n' "$$" >> "$DIR/conf/platform.conf"
# The engine reads the 1 GiB file of the USB benchmark whole (by default it reads 256 MiB of a file
# and decides the rest as an incomplete scan).
mkdir -p "$DIR/dlpsdk/conf"
echo '{"limits": {"max_file_bytes": 2147483648, "max_total_bytes": 2147483648}}' > "$DIR/dlpsdk/conf/vndlp.conf"

OUT=$(mktemp)
{
  echo "## RPC round trip (bench/rpc_bench: Command1, 1 KiB request, 2-byte reply)"
  echo '```'
  build/bench/rpc_bench --seconds 2
  echo '```'
  echo
  echo "## Decision latency through the installed host (bench/decision_bench)"
  CG_AGENT_ROOT="$DIR" "$DIR/dlphostdata" >/dev/null 2>&1 &
  HOST_PID=$!
  for _ in $(seq 1 100); do [ -S "$DIR/var/run/dlphostdata.sock" ] && break; sleep 0.1; done
  echo '```'
  build/bench/decision_bench "$DIR/var/run/dlphostdata.sock" docs/examples/demo-policy.json
  echo '```'
  echo "Keeping one incident (bench/spool_bench, in the installed tree's folder, with the host idle):"
  echo '```'
  build/bench/spool_bench "$DIR/var"
  echo '```'
  echo
  echo "## Copies through the guarded USB view (bench/usb_bench: a 1 GiB clean file, 200 files of 4 KiB)"
  echo '```'
  if [ "$(id -u)" -eq 0 ] && [ -c /dev/fuse ]; then
    build/bench/usb_bench "$DIR" | grep -v -e '^guarding ' -e '^unguarded '
  else
    echo "not measured: the guarded view needs root and FUSE (/dev/fuse)"
  fi
  echo '```'
  kill -TERM "$HOST_PID"; wait "$HOST_PID" || true; HOST_PID=""
  echo
  echo "## Guarded print queue (bench/print_guard_bench: a private cupsd, file queues, lp to job completed)"
  CG_AGENT_ROOT="$DIR" "$DIR/dlphostdata" >/dev/null 2>&1 &
  HOST_PID=$!
  for _ in $(seq 1 100); do [ -S "$DIR/var/run/dlphostdata.sock" ] && break; sleep 0.1; done
  CG_AGENT_ROOT="$DIR" "$DIR/bin/cgctl" policy docs/examples/demo-policy.json >/dev/null
  echo '```'
  build/bench/print_guard_bench "$DIR"
  echo '```'
  kill -TERM "$HOST_PID"; wait "$HOST_PID" || true; HOST_PID=""
  echo
  echo "## Content engine (bench/engine_bench: 100 MiB mixed text, 1,000 keywords, 20 regexes, data identifiers)"
  echo '```'
  build/bench/engine_bench
  echo '```'
  echo
  echo "## Documents (bench/documents_bench: 40 files per format, about 100 KiB of text each, keywords and data identifiers; then docx, xlsx, pptx, odt, pdf of about 20 KiB and 20 MiB against their floors)"
  echo "The floor of a ZIP document is reading it, inflating its text parts (zlib) and one bare libxml2"
  echo "reader pass over them; of a PDF, pdftotext on the file (a process per file). Ratio: floor time"
  echo "over the engine's time (1.00: the engine is as fast as the floor)."
  echo '```'
  build/bench/documents_bench
  echo '```'
  echo
  echo "## Archive bomb (bench/archive_bomb_bench: 42.zip-style, 16 x 16 x 16 x 16 archives of 1 GiB each)"
  echo '```'
  build/bench/archive_bomb_bench
  echo '```'
  echo
  echo "## Fleet of couriers (bench/fleet_bench: 1,000 endpoints, each a courier process with its own spool, RELP to one rsyslogd)"
  echo '```'
  build/bench/fleet_bench --endpoints 1000 --incidents 10
  build/bench/fleet_bench --endpoints 1000 --incidents 50
  echo '```'
  echo
  echo "## Offline scanner (bench/scan_bench: dlpagent scan over 60 files per format, one thread and one per core)"
  echo '```'
  build/bench/scan_bench
  echo '```'
} | tee "$OUT"

{
  echo "# Performance"
  echo
  echo "Measured by \`scripts/bench.sh\` on $(date -u +%Y-%m-%d): $(nproc) cores,"
  echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(free -g | awk '/Mem:/{print $2}') GiB,"
  echo "$(. /etc/os-release && echo "$PRETTY_NAME"), $(uname -r). Run it again to refresh this page."
  echo
  cat "$OUT"
} > docs/performance.md
rm -f "$OUT"
echo "bench: figures written to docs/performance.md"
