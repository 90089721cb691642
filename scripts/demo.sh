#!/usr/bin/env bash
# The ChannelGuard demo: builds the agent tree, installs it into a temporary folder, starts the
# host, pushes a sample policy and walks every outbound channel through the local RPC, as the
# hooks in user applications would; then stops the host.
#
# CG_BUILD_DIR names the build folder (default build; a configured one keeps its build type) and
# CG_BUILD_JOBS the number of build jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

STEP=0
step() { STEP=$((STEP + 1)); printf '\n== [%d] %s\n' "$STEP" "$*"; }

step "building"
BUILD=${CG_BUILD_DIR:-build}
if [ -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" >/dev/null
else
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" -j"${CG_BUILD_JOBS:-$(nproc)}" >/dev/null

DIR=$(mktemp -d /tmp/channelguard-demo.XXXXXX)
HOST_PID=""
USB_STICK=""
CUPSD_PID=""
CUPS_DIR=""
cleanup() {
  if [ -n "$USB_STICK" ]; then
    "$DIR/bin/dlpagent" usb unguard "$USB_STICK" --detach >/dev/null 2>&1 || umount -l "$USB_STICK" 2>/dev/null || true
  fi
  if [ -n "$CUPSD_PID" ] && kill -0 "$CUPSD_PID" 2>/dev/null; then kill -TERM "$CUPSD_PID"; wait "$CUPSD_PID" || true; fi
  if [ -n "$CUPS_DIR" ]; then rm -rf "$CUPS_DIR"; fi
  if [ -n "$HOST_PID" ] && kill -0 "$HOST_PID" 2>/dev/null; then kill -TERM "$HOST_PID"; wait "$HOST_PID" || true; fi
  rm -f /dev/shm/"demo$$_"* 2>/dev/null || true
  rm -rf "$DIR"
}
trap cleanup EXIT

step "installing the agent tree into $DIR"
cmake --install "$BUILD" --prefix "$DIR" >/dev/null
(cd "$DIR" && find . -path ./var -prune -o \( -type f -o -type l \) -print | sort | sed 's|^\./|  |')
# This demo's own shared-memory sections, its user's staff id and the file-dispatch channel name.
printf '\nshm_prefix = demo%s_\n' "$$" >> "$DIR/conf/platform.conf"
sed -i -e 's/^\[base\]$/[base]\nuser_infos_staff_id = 1001/' -e 's/^\[dlp\]$/[dlp]\nscan_channel = FILE_DISPATCH/' "$DIR/conf/agent.conf"
export CG_AGENT_ROOT="$DIR"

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
for _ in $(seq 1 50); do [ -S "$DIR/var/run/dlphostdata.sock" ] && break; sleep 0.1; done
echo "host running, pid $HOST_PID; its log $LOG:"
sed 's/^/  /' "$LOG"

CGCTL="$DIR/bin/cgctl"
AGENT="$DIR/bin/dlpagent"
incidents() { "$AGENT" incidents list 2>/dev/null | grep -c . || true; }

# Runs one cgctl call: the request, the host's answer, and the incident it left, if any.
call() {
  local before after
  before=$(incidents)
  printf '  $ cgctl'; printf ' %q' "$@"; printf '\n'
  local status=0
  "$CGCTL" "$@" | sed 's/^/    -> /' || status=$?  # the exit status carries the answer
  echo "       (exit status $status)"
  sleep 0.3
  after=$(incidents)
  if [ "$after" -gt "$before" ]; then
    "$AGENT" incidents list | tail -n 1 | cut -c1-150 | sed 's/^/    incident: /'
  fi
}
agent() { printf '  $ dlpagent %s\n' "$*"; "$AGENT" "$@" | sed 's/^/    /'; }

step "a print job before any policy: there is no engine yet and the reply stays untouched"
call print --text "Quarterly figures" --title report.txt

ENVELOPE=docs/examples/demo-policy.json
step "pushing the policy $ENVELOPE (command 10001)"
echo "  r_orchid (the keyword PROJECT-ORCHID) blocks on every channel; r_resident_id (resident"
echo "  identity numbers) asks the user; r_email (e-mail addresses in subjects, bodies and files)"
echo "  passes with an audit record and a warning"
call policy "$ENVELOPE"
wait_for_log "the initialization policy was successful."
echo "  the agent's severity table, published in shared memory:"
agent section severity 0 2 20 medium
agent section severity 1 3 30 high
agent section severity 2 4 40 critical

printf 'Lunch menu for Friday\n' > "$DIR/menu.txt"
printf '内部资料 PROJECT-ORCHID\nStrategy 2027\n' > "$DIR/plan.txt"
printf 'New hire: Wang Fang, resident identity number 11010519491231002X\n' > "$DIR/hire.txt"

step "print channel (command 1): job texts and documents"
call print --text "Agenda for Monday" --title agenda.txt
call print --text "The PROJECT-ORCHID memo." --title memo.txt
call print --text "Questions to carol@example.com, please." --title contacts.txt
call print --file "$DIR/plan.txt"

step "file copy to removable storage (command 2) and disc burning (command 3)"
call file-access "$DIR/menu.txt" --process explorer.exe
call file-access "$DIR/plan.txt" --process explorer.exe
call file-access "$DIR/plan.txt" --burn --process burner.exe

step "a folder standing in for a USB stick, guarded: real copies with cp (dlpagent usb)"
usb_demo() {
  local stick="$DIR/stick" out before after
  mkdir -p "$stick"
  if [ "$(id -u)" -ne 0 ] || [ ! -c /dev/fuse ] || ! grep -qw fuse /proc/filesystems; then
    echo "  skipped: a guarded view needs root and FUSE (/dev/fuse), which this machine does not offer"
    return 0
  fi
  printf '  $ dlpagent usb guard %s\n' "$stick"
  if ! out=$("$AGENT" usb guard "$stick" 2>&1); then
    echo "    skipped: $out"
    return 0
  fi
  USB_STICK="$stick"
  echo "    $out"
  for f in menu.txt plan.txt; do
    before=$(incidents)
    printf '  $ cp %s %s/\n' "$f" "$stick"
    if cp "$DIR/$f" "$stick/" 2>"$DIR/cp.err"; then
      echo "    -> copied"
    else
      echo "    -> $(cat "$DIR/cp.err") (exit status 1)"
    fi
    sleep 0.3
    after=$(incidents)
    if [ "$after" -gt "$before" ]; then
      "$AGENT" incidents list | tail -n 1 | cut -c1-150 | sed 's/^/    incident: /'
    fi
  done
  echo "  on the stick: $(ls -A "$stick" | tr '\n' ' ')"
  printf '  $ dlpagent usb unguard %s\n' "$stick"
  "$AGENT" usb unguard "$stick" | sed 's/^/    /'
  USB_STICK=""
  echo "  the guard's log:"
  sed 's/^/    /' "$DIR/var/log/usb-guard.log" | cut -c1-150
}
usb_demo

step "a rule that asks the user: the answers are scripted, as on a headless machine"
agent popup answer '{"res":"1","reason":"onboarding papers for HR"}'
call file-access "$DIR/hire.txt" --process explorer.exe
sleep 1.1  # the same file within a second gets the same answer without a new scan
agent popup answer '{"res":"0","reason":""}'
call file-access "$DIR/hire.txt" --process explorer.exe

step "instant messaging (command 6)"
call im --client QQ --message "lunch at noon?"
call im --client WEIXIN --message "the PROJECT-ORCHID numbers are attached"

step "file dispatch (command 7): the reply is the hit summary"
call dispatch "$DIR/plan.txt" --process sender.exe

step "an encrypted archive: the user is asked for its password (scripted), the engine opens it"
(cd "$DIR" && 7z a -bso0 -bsp0 -pSecret-2027 secret.zip plan.txt)
agent section prompt on
agent popup answer '{"action":1,"password":"Secret-2027"}'
call file-access "$DIR/secret.zip" --process explorer.exe
agent section prompt off

step "a released file: the administrator grants one send, so the first print is not scanned"
agent grant add --staff 1001 --file "$DIR/plan.txt" --count 1
call print --file "$DIR/plan.txt"
sleep 1.1
call print --file "$DIR/plan.txt"

step "Outlook mail (command 8): scanned at once (switch 2) or after the answer (switch 1)"
printf 'Hello, the plan is attached.\n' > "$DIR/body.txt"
agent section switch 23 2
call mail --from alice@example.com --to bob@example.org --subject "Plan" --body-file "$DIR/body.txt" --attach plan.txt="$DIR/plan.txt"
call mail --from alice@example.com --to bob@example.org --subject "Lunch" --body-file "$DIR/body.txt" --attach menu.txt="$DIR/menu.txt"
agent section switch 23 1
call mail --from alice@example.com --to bob@example.org --subject "Plan again" --body-file "$DIR/body.txt" --attach plan.txt="$DIR/plan.txt"
sleep 1

# Real print jobs: a private cupsd (its own folders, a socket in a temporary folder, file devices
# allowed) with a queue guarded by the tree's backend. cupsd runs the backend as root only when it
# is started as root.
cups_demo() {
  if [ "$(id -u)" -ne 0 ]; then echo "  skipped: cupsd runs the guard's backend as root only when started as root"; return; fi
  if [ ! -x /usr/sbin/cupsd ]; then echo "  skipped: cupsd (cups-daemon) is not installed"; return; fi
  CUPS_DIR=$(mktemp -d /tmp/channelguard-demo-cups.XXXXXX)
  chmod 755 "$CUPS_DIR"
  mkdir -p "$CUPS_DIR"/{root,spool/tmp,cache,state,log,bin/backend,out}
  ln -s /usr/lib/cups/daemon "$CUPS_DIR/bin/daemon"
  ln -s /usr/lib/cups/notifier "$CUPS_DIR/bin/notifier"
  cat > "$CUPS_DIR/root/cups-files.conf" <<CONF
ServerRoot $CUPS_DIR/root
RequestRoot $CUPS_DIR/spool
TempDir $CUPS_DIR/spool/tmp
CacheDir $CUPS_DIR/cache
StateDir $CUPS_DIR/state
ServerBin $CUPS_DIR/bin
ErrorLog $CUPS_DIR/log/error_log
AccessLog $CUPS_DIR/log/access_log
PageLog $CUPS_DIR/log/page_log
FileDevice Yes
User lp
Group lp
SystemGroup root
CONF
  printf 'Listen %s\nWebInterface No\nBrowsing No\nDirtyCleanInterval 0\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n' \
    "$CUPS_DIR/cups.sock" > "$CUPS_DIR/root/cupsd.conf"
  /usr/sbin/cupsd -f -c "$CUPS_DIR/root/cupsd.conf" -s "$CUPS_DIR/root/cups-files.conf" 2>"$CUPS_DIR/log/cupsd.out" &
  CUPSD_PID=$!
  export CUPS_SERVER="$CUPS_DIR/cups.sock" CUPS_SERVERROOT="$CUPS_DIR/root"
  for _ in $(seq 1 100); do lpstat -r >/dev/null 2>&1 && break; sleep 0.1; done
  if ! lpstat -r >/dev/null 2>&1; then echo "  skipped: the private cupsd did not start"; return; fi
  echo "  a private cupsd, pid $CUPSD_PID, listening on $CUPS_SERVER"
  agent print install --backend-dir "$CUPS_DIR/bin/backend"
  lpadmin -p office -E -v "file://$CUPS_DIR/out/office.prn"
  agent print guard office
  agent print list
  local job state
  for doc in plan.txt menu.txt; do
    printf '  $ lp -d office -t %s %s\n' "$doc" "$doc"
    job=$(lp -d office -t "$doc" "$DIR/$doc" | sed -n 's/^request id is \(office-[0-9]*\).*/\1/p')
    for _ in $(seq 1 100); do
      state=$(lpstat -W completed -o office 2>/dev/null | awk -v j="$job" '$1 == j' || true)
      [ -n "$state" ] && break
      sleep 0.1
    done
    lpstat -W completed -l -o office | awk -v j="$job" '$1 == j {p = 1; print "    " $1; next} p && /Status:/ {print "    " $0; p = 0}'
  done
  echo "  what reached the printer's device file ($CUPS_DIR/out/office.prn):"
  sed 's/^/    /' "$CUPS_DIR/out/office.prn" 2>/dev/null || echo "    (nothing)"
  agent print unguard office
  kill -TERM "$CUPSD_PID"; wait "$CUPSD_PID" || true; CUPSD_PID=""
  unset CUPS_SERVER CUPS_SERVERROOT
}

step "real print jobs through CUPS: a guarded queue cancels the PROJECT-ORCHID plan and prints the menu"
cups_demo

step "what the host logged for the decisions"
grep -F -e 'scan end' -e 'big file' -e 'failed to get' "$LOG" | cut -c25-150 | sed 's/^/  /'
if [ -f "$DIR/var/log/notices.log" ]; then
  echo "  notices shown to the user:"
  sed 's/^/    /' "$DIR/var/log/notices.log" | cut -c1-150
fi

step "the incident spool"
echo "  $(incidents) incident(s) in $DIR/var/spool/incidents"
FIRST=$("$AGENT" incidents list | head -n 1 | awk '{print $1}')
if [ -n "$FIRST" ]; then
  echo "  the first of them, as the agent uploads it (dlpagent incidents show $FIRST):"
  "$AGENT" incidents show "$FIRST" | head -n 40 | sed 's/^/    /'
fi

step "stopping the host (SIGTERM)"
kill -TERM "$HOST_PID"
wait "$HOST_PID" || true
HOST_PID=""
sed 's/^/  host: /' "$DIR/host.stderr"
wait_for_log "dlphostdata unloaded channelguardmod."
tail -n 1 "$LOG" | sed 's/^/  /'
step "demo finished"
