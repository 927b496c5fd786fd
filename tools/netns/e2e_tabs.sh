#!/usr/bin/env bash
# End to end through the detail tabs, as a user: simulated loudspeakers on the virtual network
# (testnet.sh), the real application with a stored interface on its own virtual display. With
# xdotool the test clicks one loudspeaker's row, then in turn:
#   Info:    "Standby"          -> the device receives device/pwr STANDBY
#   Events:  "clear"            -> the log shows the single "Cleared errors..." entry
#   Network: "Apply and boot"   -> the device receives network/ipv4, then device/boot
# Controls are found by their component ids (CORVALI_COMPONENT_BOUNDS). Saves a picture of the
# screen per tab (PICTURE with -info, -events, -network before .png) and ends the app.
#
#   tools/netns/e2e_tabs.sh [app] [picture]
#
# Needs root (ip netns), xvfb, xdotool and imagemagick (import); without root or ip netns it
# exits with 77 (skipped).
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
app="$(realpath "${1:-$here/build/CorvaliManager_artefacts/RelWithDebInfo/CorvaliManager}")"
shot="$(realpath -m "${2:-e2e_tabs.png}")"
name="hitabs$$"
name="${name:0:12}"
testnet="$here/tools/netns/testnet.sh"

say() { echo "e2e_tabs: $*"; }

[ -x "$app" ] || { say "no application at $app" >&2; exit 1; }
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null; then
    say "skipped (needs root and ip netns)"; exit 77
fi
for tool in xdotool xvfb-run import; do
    command -v "$tool" >/dev/null || { say "$tool is missing (make deps)" >&2; exit 1; }
done

if [ -z "${CORVALI_E2E_TABS_INNER:-}" ]; then
    export CORVALI_E2E_TABS_INNER=1
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$app" "$shot"
fi

home="$(mktemp -d /tmp/corvali-e2e-tabs-XXXXXX)"
app_pid= sim_pid=
cleanup() {
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null || true
    sleep 0.3
    "$testnet" down -n "$name" || true
    rm -rf "$home"
}
trap cleanup EXIT

picture() { import -window root "${shot%.png}-$1.png" && say "picture: ${shot%.png}-$1.png"; }

fail() {
    say "$*" >&2
    import -window root "${shot%.png}-failure.png" 2>/dev/null && say "screen at failure: ${shot%.png}-failure.png" >&2 || true
    say "application output:" >&2; sed 's/^/  /' "$home/app-output.txt" >&2 || true
    exit 1
}

if ! "$testnet" up -n "$name" -d 4 >"$home/testnet.txt" 2>&1; then
    say "skipped (ip netns is not available here)"; cat "$home/testnet.txt"; exit 77
fi

speaker=169.254.77.11 mac=02:00:a9:fe:4d:0b
"$testnet" dev -n "$name" -- python3 "$here/tools/simloudspeaker/simloudspeaker.py" --mdns \
    --control 127.0.0.1:0 --lifetime 300 \
    --device ip=$speaker,mac=$mac,zone=49153,zonename=Foyer,name=Foyer-L \
    --device ip=169.254.77.12,mac=02:00:a9:fe:4d:0c,zone=49153,zonename=Foyer,name=Foyer-R \
    >"$home/sim.txt" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do grep -q '^READY' "$home/sim.txt" && break; sleep 0.1; done
grep -q '^READY' "$home/sim.txt" || { say "the simulator did not start" >&2; cat "$home/sim.txt" >&2; exit 1; }
control_port="$(sed -n 's/^READY control=.*:\([0-9]*\)$/\1/p' "$home/sim.txt")"

# The endpoints of the PUTs the device received after SINCE, in order, one per line.
puts_since() {
    "$testnet" dev -n "$name" -- python3 - "$control_port" "$speaker" "$1" <<'PY'
import json, sys, urllib.request
port, ip, since = sys.argv[1], sys.argv[2], float(sys.argv[3])
log = json.load(urllib.request.urlopen("http://127.0.0.1:%s/log?ip=%s" % (port, ip), timeout=5))
entries = log.get(ip, []) if isinstance(log, dict) else log
for e in entries:
    if e["method"] == "PUT" and e["time"] > since:
        print(e["endpoint"], e["body"].replace("\n", " "))
PY
}

report="$home/controls.txt"
control_at() {
    awk -F'\t' -v id="$1" '$1 == id { printf "%d %d\n", $2 + $4 / 2, $3 + $5 / 2; found = 1 }
                          END { exit !found }' "$report" 2>/dev/null
}
text_of() { awk -F'\t' -v id="$1" '$1 == id { print $6 }' "$report" 2>/dev/null; }
wait_for() { # ID: waits until the control shows
    for _ in $(seq 1 60); do control_at "$1" >/dev/null && return 0; alive; sleep 0.25; done
    fail "$1 does not show"
}
click() {
    wait_for "$1"
    read -r x y < <(control_at "$1")
    xdotool mousemove "$x" "$y" click 1 sleep 0.2 mousemove 1900 1000
}

# A stored interface: no dialog.
mkdir -p "$home/Documents/Sorvane"
printf '{\n  "networkInterfaceIp": "169.254.77.1"\n}\n' >"$home/Documents/Sorvane/AppConfig.txt"

# One instance per machine (a lock in /var/tmp): another test's app, from any build tree,
# makes this one end at once. Wait for it to go, and start again if it came first.
start_app() {
    for _ in $(seq 1 150); do pgrep -x CorvaliManager >/dev/null || break; sleep 1; done
    "$testnet" app -n "$name" -- env HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
        CORVALI_COMPONENT_BOUNDS="$report" "$app" >"$home/app-output.txt" 2>&1 &
    app_pid=$!
}
for _ in 1 2 3; do
    start_app
    sleep 3
    kill -0 "$app_pid" 2>/dev/null && break
    say "the app ended at once (another instance?): starting again"
done
alive() { kill -0 "$app_pid" 2>/dev/null || fail "the app ended early"; }

# The loudspeaker's row, once it shows its input (read from the device), selects it.
for _ in $(seq 1 80); do
    [ "$(text_of "input/$mac")" = Analog ] && break
    alive; sleep 0.5
done
[ "$(text_of "input/$mac")" = Analog ] || fail "the tree does not show Foyer-L"
for _ in 1 2 3; do
    click "row/$mac"
    for _ in $(seq 1 12); do control_at tab/Info >/dev/null && break 2; sleep 0.25; done
done
control_at tab/Info >/dev/null || fail "selecting the row did not show the tabs"
say "Foyer-L selected, the tabs show"

# Info: Standby.
click tab/Info
wait_for info/standby
for _ in $(seq 1 20); do [ "$(text_of info/standby)" = Standby ] && break; sleep 0.25; done
since="$(date +%s.%N)"
click info/standby
for _ in $(seq 1 20); do puts_since "$since" | grep -q '^device/pwr .*STANDBY' && break; sleep 0.25; done
puts_since "$since" | grep -q '^device/pwr .*STANDBY' || fail "Standby sent no device/pwr STANDBY: $(puts_since "$since")"
for _ in $(seq 1 20); do [ "$(text_of info/standby)" = "Wake up" ] && break; sleep 0.25; done
[ "$(text_of info/standby)" = "Wake up" ] || fail "the standby button does not read Wake up"
say "Info: Standby reached the device"
sleep 0.3; picture info

# Events: clear.
click tab/Events
click events/clear
for _ in $(seq 1 20); do text_of events/log | grep -q 'Cleared errors' && break; sleep 0.25; done
text_of events/log | grep -q 'Cleared errors' || fail "the log does not show the clearing: $(text_of events/log)"
say "Events: the log was cleared"
sleep 0.3; picture events

# Network: Apply and boot with the device's own settings.
click tab/Network
wait_for network/apply
since="$(date +%s.%N)"
click network/apply
for _ in $(seq 1 40); do puts_since "$since" | grep -q '^device/boot' && break; sleep 0.25; done
sent="$(puts_since "$since" | cut -d' ' -f1 | grep -E '^(network/ipv4|network/zone|device/boot)$' | tr '\n' ' ')"
[ "$sent" = "network/ipv4 device/boot " ] || fail "Apply and boot sent '$sent'"
puts_since "$since" | grep '^network/ipv4' | grep -q "\"ip\": \"$speaker\"" || fail "network/ipv4 did not carry $speaker"
say "Network: network/ipv4 then device/boot reached the device"
sleep 0.3; picture network

kill -INT "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=
say "the app ended with status $status"
exit "$status"
