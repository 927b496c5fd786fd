#!/usr/bin/env bash
# End to end on the virtual network (testnet.sh): simulated loudspeakers answering discovery
# in one namespace, the real application in the other, on a virtual display. Waits until the
# application has read every device, saves a picture of the screen, checks that the devices
# were read by the application, and ends it with SIGINT.
#
#   tools/netns/appshot.sh [app] [picture]
#
# Needs root (ip netns), xvfb, x11-utils and imagemagick. Without root or ip netns it says so
# and exits with 77 (skipped).
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
app="$(realpath "${1:-$here/build/CorvaliManager_artefacts/RelWithDebInfo/CorvaliManager}")"
shot="$(realpath -m "${2:-appshot.png}")"
name="cvshot$$"
name="${name:0:12}"
testnet="$here/tools/netns/testnet.sh"

[ -x "$app" ] || { echo "appshot: no application at $app" >&2; exit 1; }
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null; then
    echo "appshot: skipped (needs root and ip netns)"; exit 77
fi

if [ -z "${CORVALI_APPSHOT_INNER:-}" ]; then
    export CORVALI_APPSHOT_INNER=1
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$app" "$shot"
fi

home="$(mktemp -d /tmp/corvali-appshot-XXXXXX)"
app_pid= sim_pid=
cleanup() {
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null || true
    sleep 0.3
    "$testnet" down -n "$name" || true
    rm -rf "$home"
}
trap cleanup EXIT

if ! "$testnet" up -n "$name" -d 4 >"$home/testnet.txt" 2>&1; then
    echo "appshot: skipped (ip netns is not available here)"; cat "$home/testnet.txt"; exit 77
fi

# Two zones of two loudspeakers each, and a controller (not shown in the tree).
"$testnet" dev -n "$name" -- python3 "$here/tools/simloudspeaker/simloudspeaker.py" --mdns \
    --control 127.0.0.1:0 --lifetime 300 \
    --device ip=169.254.77.11,mac=02:00:a9:fe:4d:0b,zone=49153,zonename=Foyer,name=Foyer-L \
    --device ip=169.254.77.12,mac=02:00:a9:fe:4d:0c,zone=49153,zonename=Foyer,name=Foyer-R \
    --device ip=169.254.77.13,mac=02:00:a9:fe:4d:0d,zone=49160,zonename=Studio,name=Studio-Main \
    --device ip=169.254.77.14,type=controller,mac=02:00:a9:fe:4d:0e,zone=49160,zonename=Studio,name=Desk \
    >"$home/sim.txt" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do grep -q '^READY' "$home/sim.txt" && break; sleep 0.1; done
grep -q '^READY' "$home/sim.txt" || { echo "appshot: the simulator did not start" >&2; cat "$home/sim.txt" >&2; exit 1; }
control_port="$(sed -n 's/^READY control=.*:\([0-9]*\)$/\1/p' "$home/sim.txt")"

# The interface is stored, so the application asks for none.
mkdir -p "$home/Documents/Sorvane"
printf '{\r\n  "networkInterfaceIp": "169.254.77.1"\r\n}' >"$home/Documents/Sorvane/AppConfig.txt"

# Xlib falls back to the display's socket file, which every namespace sees.
"$testnet" app -n "$name" -- env HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" "$app" \
    >"$home/app-output.txt" 2>&1 &
app_pid=$!

# Every loudspeaker read by the application: its identity and its inputs.
read_by_app() {
    "$testnet" dev -n "$name" -- python3 - "$control_port" <<'PY'
import json, sys, urllib.request
log = json.load(urllib.request.urlopen("http://127.0.0.1:%s/log" % sys.argv[1], timeout=5))
ok = all(any(e["endpoint"] == "audio/inputs" for e in log.get(ip, []))
         for ip in ("169.254.77.11", "169.254.77.12", "169.254.77.13"))
sys.exit(0 if ok else 1)
PY
}
for _ in $(seq 1 60); do
    read_by_app && break
    kill -0 "$app_pid" 2>/dev/null || { echo "appshot: the app ended early" >&2; cat "$home/app-output.txt" >&2; exit 1; }
    sleep 0.5
done
read_by_app || { echo "appshot: the application did not read every device" >&2; exit 1; }

# The registry places them on its next tick (every 3 s).
sleep 5
import -window root "$shot"
echo "appshot: $shot"

kill -INT "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=
echo "appshot: the app ended with status $status"
grep -E "Starting init device|created zone|Shutting" "$home/.config/Corvali/log.txt" | sed 's/^/  /' || true
exit "$status"
