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
"$DIR/dlphostdata" 2>"$DIR/host.stderr" >"$DIR/host.stdout" &
HOST_PID=$!
wait_for_log "dlphostdata loaded channelguardmod."
echo "host running, pid $HOST_PID; its log $LOG:"
sed 's/^/  /' "$LOG"

CGCTL="$DIR/bin/cgctl"
for _ in $(seq 1 50); do [ -S "$DIR/var/run/dlphostdata.sock" ] && break; sleep 0.1; done

# Runs one cgctl call, printing the request and the host's answer.
call() {
  printf '  $ cgctl'; printf ' %q' "$@"; printf '\n'
  "$CGCTL" "$@" | sed 's/^/    -> /'
}

step "a print job before any policy: no engine yet, the reply stays untouched"
call print --text "Quarterly figures" --title report.txt

ENVELOPE=docs/examples/envelopes/print-confidential.json
step "pushing the policy $ENVELOPE (command 10001)"
echo "  rules: r_marking (confidential, internal only, 机密, 绝密) blocks; r_project (3+ PRJ-nnnn) warns"
call policy "$ENVELOPE"

step "print jobs as text"
call print --text "Agenda for Monday" --title agenda.txt
call print --text "This memo is confidential." --title memo.txt
call print --text "PRJ-1001 PRJ-1002 PRJ-1003 status" --title status.txt

step "print jobs as documents"
printf 'Lunch menu\n' > "$DIR/menu.txt"
printf '内部资料：机密\n' > "$DIR/plan.txt"
call print --file "$DIR/menu.txt"
call print --file "$DIR/plan.txt"

step "what the host logged for these calls"
sleep 0.3
grep -F -e 'scan end' -e 'policy was' -e 'failed to get' -e 'popwindow' "$LOG" | cut -c1-160 | sed 's/^/  /'
if [ -f "$DIR/var/framework/received.jsonl" ]; then
  echo "  notices handed to the agent:"
  sed 's/^/    /' "$DIR/var/framework/received.jsonl"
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
