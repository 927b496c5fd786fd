#!/usr/bin/env bash
# A demo world for newcomers and evaluators: a simulated installation on a private virtual
# network (tools/netns/testnet.sh) and the real application looking after it.
#
#   Lobby  (zone 49153)  Lobby-L, Lobby-R, Lobby-Sub      loudspeakers
#   Studio (zone 49160)  Studio-L, Studio-R               loudspeakers
#                        Desk                             a controller
#
# The loudspeakers answer multicast DNS, send event datagrams with meters that move
# (livemeters.py), and run firmware 1.2.3; a fake firmware cloud offers 1.3.0 for them, which
# the application finds in its firmware check (10 s after its services start) and shows as
# "Update available". The application starts with the virtual network's interface chosen.
#
#   tools/demo/demo.sh [--app PATH] [--shot FILE] [--seconds N]
#
#   --app      the application (default: the build of `make build`)
#   --shot     keep a picture of the screen in FILE, renewed every 10 s from 20 s on
#              (default without a display: demo.png in the current folder)
#   --seconds  end after N seconds (default: when the application is closed, or Ctrl-C)
#
# With a display (DISPLAY set) the window opens there; without one the demo runs on a virtual
# display and the picture is the way to see it. Needs root (ip netns), python3, openssl, and
# for pictures or a virtual display xvfb and imagemagick. Nothing leaves the two namespaces
# "demo-app" and "demo-dev", which it removes when it ends.
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
app="$here/build/CorvaliManager_artefacts/RelWithDebInfo/CorvaliManager"
shot= seconds=
while [ $# -gt 0 ]; do
    case "$1" in
        --app) app=$2; shift 2 ;;
        --shot) shot=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        *) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
    esac
done
app="$(realpath "$app")"
name=demo
testnet="$here/tools/netns/testnet.sh"

say() { echo "demo: $*"; }

[ -x "$app" ] || { say "no application at $app (make build)" >&2; exit 1; }
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null; then
    say "needs root and ip netns (sudo make demo)" >&2; exit 1
fi
if [ -n "$seconds" ] && ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
    say "--seconds takes a whole number" >&2; exit 2
fi

if [ -z "${DISPLAY:-}" ]; then
    command -v xvfb-run >/dev/null || { say "no display and no xvfb-run (make deps)" >&2; exit 1; }
    shot="$(realpath -m "${shot:-demo.png}")"
    args=(--app "$app" --shot "$shot")
    [ -n "$seconds" ] && args+=(--seconds "$seconds")
    say "no display: running on a virtual one; see $shot"
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "${args[@]}"
fi
if [ -n "$shot" ]; then
    shot="$(realpath -m "$shot")"
    mkdir -p "$(dirname "$shot")"
fi

home="$(mktemp -d /tmp/corvali-demo-XXXXXX)"
pids=()
app_pid=
cleanup() {
    trap - EXIT INT TERM
    if [ -n "$app_pid" ] && kill -INT "$app_pid" 2>/dev/null; then
        sleep 1
        kill -KILL "$app_pid" 2>/dev/null || true
    fi
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    sleep 0.3
    "$testnet" down -n "$name" || true
    rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits for a line starting with READY in FILE and prints it.
ready_line() {
    for _ in $(seq 1 150); do
        if grep -q '^READY' "$1"; then grep -m1 '^READY' "$1"; return 0; fi
        sleep 0.1
    done
    say "$2 did not start:" >&2; sed 's/^/  /' "$1" >&2; return 1
}

"$testnet" up -n "$name" -d 6 >"$home/testnet.txt" 2>&1 \
    || { say "could not build the virtual network:" >&2; cat "$home/testnet.txt" >&2; exit 1; }

"$testnet" dev -n "$name" -- python3 "$here/tools/simloudspeaker/simloudspeaker.py" --mdns \
    --control 127.0.0.1:0 --lifetime 86400 \
    --device ip=169.254.77.11,zone=49153,zonename=Lobby,name=Lobby-L \
    --device ip=169.254.77.12,zone=49153,zonename=Lobby,name=Lobby-R \
    --device ip=169.254.77.13,zone=49153,zonename=Lobby,name=Lobby-Sub,model=CL-18S \
    --device ip=169.254.77.14,zone=49160,zonename=Studio,name=Studio-L \
    --device ip=169.254.77.15,zone=49160,zonename=Studio,name=Studio-R \
    --device ip=169.254.77.16,type=controller,zone=49160,zonename=Studio,name=Desk \
    >"$home/sim.txt" 2>&1 &
pids+=($!)
control_port="$(ready_line "$home/sim.txt" "the simulated loudspeakers" | sed 's/^READY control=.*:\([0-9]*\)$/\1/')"
"$testnet" dev -n "$name" -- python3 "$here/tools/demo/livemeters.py" "$control_port" >"$home/meters.txt" 2>&1 &
pids+=($!)

# The cloud listens on the application side's own loopback, where the application finds it.
"$testnet" app -n "$name" -- python3 "$here/tools/fakecloud/fakecloud.py" --bind 127.0.0.1:0 \
    --certdir "$home/cloud" --release 17=1.3.0 --lifetime 86400 >"$home/cloud.txt" 2>&1 &
pids+=($!)
cloud="$(ready_line "$home/cloud.txt" "the fake cloud")"
cloud_url="$(awk '{print $2}' <<<"$cloud")"
cloud_ca="$(sed -n 's/.* ca=\([^ ]*\).*/\1/p' <<<"$cloud")"

# The virtual network's interface, chosen beforehand.
mkdir -p "$home/Documents/Sorvane"
echo '{"networkInterfaceIp": "169.254.77.1"}' >"$home/Documents/Sorvane/AppConfig.txt"

# Xlib falls back to the display's socket file, which every namespace sees.
"$testnet" app -n "$name" -- env HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
    CORVALI_CLOUD_URL="$cloud_url" CORVALI_CLOUD_CA="$cloud_ca" "$app" >"$home/app-output.txt" 2>&1 &
app_pid=$!
say "running: 5 loudspeakers and a controller in two zones, fake cloud at $cloud_url offering 1.3.0"
say "close the window or press Ctrl-C to end"

started=$SECONDS
next_shot=20
while kill -0 "$app_pid" 2>/dev/null; do
    elapsed=$((SECONDS - started))
    if [ -n "$shot" ] && [ "$elapsed" -ge "$next_shot" ]; then
        if import -window root "$shot" 2>"$home/import.txt"; then
            say "picture at ${elapsed} s: $shot"
        else
            say "no picture: $(head -1 "$home/import.txt")" >&2
        fi
        next_shot=$((next_shot + 10))
    fi
    if [ -n "$seconds" ] && [ "$elapsed" -ge "$seconds" ]; then
        break
    fi
    sleep 1
done
if ! kill -0 "$app_pid" 2>/dev/null; then
    status=0
    wait "$app_pid" || status=$?
    app_pid=
    say "the application ended (status $status)"
    [ "$status" = 0 ] || sed 's/^/  /' "$home/app-output.txt" >&2
fi
