#!/usr/bin/env bash
# The ChannelGuard demo: builds the agent tree, installs it into a temporary folder, starts the
# host, shows it at work through the local RPC, and stops it again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

step() { printf '\n== %s\n' "$*"; }

step "building"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

DIR=$(mktemp -d /tmp/channelguard-demo.XXXXXX)
HOST_PID=""
cleanup() {
  if [ -n "$HOST_PID" ] && kill -0 "$HOST_PID" 2>/dev/null; then kill -TERM "$HOST_PID"; wait "$HOST_PID" || true; fi
  rm -rf "$DIR"
}
trap cleanup EXIT

step "installing the agent tree into $DIR"
cmake --install build --prefix "$DIR" >/dev/null
(cd "$DIR" && find . -path ./var -prune -o \( -type f -o -type l \) -print | sort | sed 's|^\./|  |')

LOG="$DIR/var/log/ChannelGuard.log"
wait_for_log() {
  for _ in $(seq 1 100); do
    if [ -f "$LOG" ] && grep -qF -- "$1" "$LOG"; then return 0; fi
    sleep 0.1
  done
  echo "demo: the host did not log \"$1\"" >&2
  return 1
}

step "starting the host"
"$DIR/dlphostdata" 2>"$DIR/host.stderr" &
HOST_PID=$!
wait_for_log "dlphostdata loaded channelguardmod."
echo "host running, pid $HOST_PID; its log $LOG:"
sed 's/^/  /' "$LOG"

CGCTL="$DIR/bin/cgctl"
if [ -x "$CGCTL" ]; then
  SOCK_WAIT=0
  until "$CGCTL" raw 4 >/dev/null 2>&1 || [ $SOCK_WAIT -ge 50 ]; do sleep 0.1; SOCK_WAIT=$((SOCK_WAIT + 1)); done
  step "a print job before any policy: the module has no engine and leaves the reply untouched"
  echo "  \$ cgctl print --text 'Quarterly figures' --title report.txt"
  "$CGCTL" print --text "Quarterly figures" --title report.txt | sed 's/^/  /'
  POLICY=$(ls docs/examples/*.json 2>/dev/null | head -n 1 || true)
  if [ -n "$POLICY" ]; then
    step "pushing the policy $POLICY (command 10001)"
    "$CGCTL" policy "$POLICY" | sed 's/^/  /'
  fi
  step "what the host logged for these calls"
  sleep 0.2
  grep -F -e 'command id' -e 'policy' "$LOG" | tail -n 8 | cut -c1-200 | sed 's/^/  /'
fi

step "stopping the host (SIGTERM)"
kill -TERM "$HOST_PID"
wait "$HOST_PID" || true
HOST_PID=""
sed 's/^/  host: /' "$DIR/host.stderr"
wait_for_log "dlphostdata unloaded channelguardmod."
echo "last log lines:"
tail -n 2 "$LOG" | sed 's/^/  /'
step "demo finished"
