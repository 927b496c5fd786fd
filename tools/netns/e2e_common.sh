# shellcheck shell=bash
# The set-up and clean-up that the end-to-end window tests share; sourced by e2e_*.sh after
# `set -euo pipefail`. Each script keeps its own steps and checks.
#
#   . "$(dirname "$0")/e2e_common.sh"
#   e2e_begin TAG NAMESPACE-PREFIX "$@"   # the script's own [app] [picture]
#   e2e_testnet DEVICES                   # the virtual network, or exit 77
#   e2e_simulator SIMULATOR-ARGS...       # simloudspeaker --mdns with its control API
#   e2e_cloud CLOUD-ARGS...               # the fake cloud on the app's side (optional)
#   e2e_launch_app [WRAPPER...]           # the app in its namespace with its own /var/tmp, bounds in $report
#   ... the script's own steps, using fail, alive, control_at, text_of, bounds_of, shows,
#       enabled, sign_within, click, click_at, click_then ...
#   e2e_end_app; exit "$status"
#
# Variables it sets: here, app, shot, name, testnet, home, report, control_port, app_pid,
# sim_pid, cloud_pid, cloud_env; failure_shot (default: $shot) is where fail saves the screen.

# Checks what the test needs, runs the script again on a virtual display of its own (also when
# one is set already, so that no other window can take its clicks), then makes the home folder
# and the clean-up. TAG names the script in messages, the default picture and the home folder.
e2e_begin() {
    e2e_tag="$1"
    local prefix="$2"
    shift 2
    here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
    app="$(realpath "${1:-$here/build/CorvaliManager_artefacts/RelWithDebInfo/CorvaliManager}")"
    shot="$(realpath -m "${2:-e2e_$e2e_tag.png}")"
    failure_shot="$shot"
    name="$prefix$$"
    name="${name:0:12}"
    testnet="$here/tools/netns/testnet.sh"

    [ -x "$app" ] || { say "no application at $app" >&2; exit 1; }
    if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null; then
        say "skipped (needs root and ip netns)"; exit 77
    fi
    local tool
    for tool in xdotool xvfb-run import; do
        command -v "$tool" >/dev/null || { say "$tool is missing (make deps)" >&2; exit 1; }
    done

    local inner="CORVALI_E2E_${e2e_tag^^}_INNER"
    if [ -z "${!inner:-}" ]; then
        export "$inner=1"
        exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$app" "$shot"
    fi

    home="$(mktemp -d "/tmp/corvali-e2e-$e2e_tag-XXXXXX")"
    # Where the controls are: the application writes the showing controls that have a
    # component id to this file (CORVALI_COMPONENT_BOUNDS), one per line: id, x, y, width,
    # height, text, enabled; the items of an open pop-up menu as menu/0, menu/1, ...
    report="$home/controls.txt"
    app_pid='' sim_pid='' cloud_pid=''
    cloud_env=()
    trap e2e_cleanup EXIT
    # A step that ends the script through `set -e` says where, as fail does for the others.
    trap 'say "stopped at line $LINENO by: $BASH_COMMAND" >&2' ERR
}

say() { echo "e2e_$e2e_tag: $*"; }

# Quarter seconds a window may take to show what a click did (a tab switched, a row selected):
# a loaded machine, with the sanitizer suites running side by side, took over 5 s for a tab
# switch. Each wait ends as soon as its sign shows.
window_tries=240

e2e_cleanup() {
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null || true
    [ -n "$cloud_pid" ] && kill -INT "$cloud_pid" 2>/dev/null || true
    sleep 0.3
    "$testnet" down -n "$name" || true
    rm -rf "$home"
}

# Says why, saves the screen and shows what the application wrote, then ends the test.
fail() {
    say "$*" >&2
    import -window root "$failure_shot" 2>/dev/null && say "screen at failure: $failure_shot" >&2 || true
    say "application output:" >&2; sed 's/^/  /' "$home/app-output.txt" >&2 || true
    exit 1
}

# The virtual network with DEVICES device addresses; where it cannot be made the test is skipped.
e2e_testnet() {
    if ! "$testnet" up -n "$name" -d "$1" >"$home/testnet.txt" 2>&1; then
        say "skipped (ip netns is not available here)"; cat "$home/testnet.txt"; exit 77
    fi
}

# The simulator on the device side with its control API; waits until it is ready and sets
# control_port.
e2e_simulator() {
    "$testnet" dev -n "$name" -- python3 "$here/tools/simloudspeaker/simloudspeaker.py" --mdns \
        --control 127.0.0.1:0 --lifetime 300 "$@" \
        >"$home/sim.txt" 2>&1 &
    sim_pid=$!
    for _ in $(seq 1 100); do grep -q '^READY' "$home/sim.txt" && break; sleep 0.1; done
    grep -q '^READY' "$home/sim.txt" || { say "the simulator did not start" >&2; cat "$home/sim.txt" >&2; exit 1; }
    control_port="$(sed -n 's/^READY control=.*:\([0-9]*\)$/\1/p' "$home/sim.txt")"
}

# The fake cloud on the application's side, on its loopback, with CLOUD-ARGS (e.g. --release
# 17=1.3.0); waits until it is ready. e2e_launch_app then points the application at it.
e2e_cloud() {
    "$testnet" app -n "$name" -- python3 "$here/tools/fakecloud/fakecloud.py" --bind 127.0.0.1:0 \
        --certdir "$home/cloud" --lifetime 300 "$@" >"$home/cloud.txt" 2>&1 &
    cloud_pid=$!
    for _ in $(seq 1 150); do grep -q '^READY' "$home/cloud.txt" && break; sleep 0.1; done
    local ready
    ready="$(grep -m1 '^READY' "$home/cloud.txt")" || { say "the fake cloud did not start" >&2; cat "$home/cloud.txt" >&2; exit 1; }
    cloud_env=(CORVALI_CLOUD_URL="$(awk '{print $2}' <<<"$ready")"
               CORVALI_CLOUD_CA="$(sed -n 's/.* ca=\([^ ]*\).*/\1/p' <<<"$ready")")
}

# Starts the application in its namespace on this display, with its output in
# $home/app-output.txt; WRAPPER (a command and its arguments) runs the rest, if given.
# Xlib falls back to the display's socket file, which every namespace sees.
# JUCE keeps its single-instance lock in /var/tmp: the app gets a /var/tmp of its own, so an
# application running elsewhere on the machine (another test's) does not turn it away.
e2e_launch_app() {
    mkdir -p "$home/vartmp"
    "$testnet" app -n "$name" -- unshare --mount --propagation private \
        sh -c 'mount --bind "$1" /var/tmp && shift && exec "$@"' sh "$home/vartmp" \
        "$@" env HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
        CORVALI_COMPONENT_BOUNDS="$report" "${cloud_env[@]}" "$app" \
        >"$home/app-output.txt" 2>&1 &
    app_pid=$!
}

alive() { kill -0 "$app_pid" 2>/dev/null || fail "the app ended early"; }

# Ends the application with SIGINT as a user would and sets status to its exit status.
e2e_end_app() {
    kill -INT "$app_pid"
    status=0
    wait "$app_pid" || status=$?
    app_pid=
    say "the app ended with status $status"
}

# Prints "X Y W H" of the control ID; fails while it is not showing.
bounds_of() {
    awk -F'\t' -v id="$1" '$1 == id { print $2, $3, $4, $5; found = 1 } END { exit !found }' "$report" 2>/dev/null
}
# Prints the centre "X Y" of the control ID; fails while it is not showing.
control_at() {
    awk -F'\t' -v id="$1" '$1 == id { printf "%d %d\n", $2 + $4 / 2, $3 + $5 / 2; found = 1 }
                          END { exit !found }' "$report" 2>/dev/null
}
# Prints the text the control ID shows.
text_of() {
    awk -F'\t' -v id="$1" '$1 == id { print $6 }' "$report" 2>/dev/null
}
# Waits until the control ID shows, TRIES times a quarter second (default 40); fails when
# the app ends.
wait_for_control() {
    for _ in $(seq 1 "${2:-40}"); do bounds_of "$1" >/dev/null && return 0; alive; sleep 0.25; done
    return 1
}
# Waits longer until the control ID shows; the test fails if it does not.
wait_for() { wait_for_control "$1" 60 || fail "$1 does not show"; }
# Whether the control ID shows now.
shows() { bounds_of "$1" >/dev/null; }
# Waits until the command CHECK... succeeds, TRIES times a quarter second; fails when the app
# ends.
sign_within() {
    local tries="$1"
    shift
    for _ in $(seq 1 "$tries"); do "$@" && return 0; alive; sleep 0.25; done
    return 1
}
# Whether the control ID shows and takes clicks.
enabled() {
    awk -F'\t' -v id="$1" '$1 == id && $7 == "1" { found = 1 } END { exit !found }' "$report" 2>/dev/null
}
# Clicks the middle of the control ID once it shows, is enabled and has stopped moving (a tab
# bar or a tree still being laid out), then moves the pointer out of the way. The pointer rests
# on the control before the press: a busy app may not yet have taken the move when a press
# arrives at once.
click() {
    wait_for "$1"
    for _ in $(seq 1 40); do enabled "$1" && break; alive; sleep 0.25; done
    enabled "$1" || fail "$1 stays disabled"
    local before now
    before="$(bounds_of "$1")"
    for _ in $(seq 1 20); do
        sleep 0.25
        now="$(bounds_of "$1")" || fail "$1 stopped showing"
        [ "$now" = "$before" ] && break
        before="$now"
    done
    local x y
    read -r x y < <(control_at "$1")
    click_at "$x" "$y"
}
# Clicks the screen point X Y, the pointer resting there first, then moves it out of the way.
click_at() {
    xdotool mousemove "$1" "$2" sleep 0.15 click 1 sleep 0.2 mousemove 1900 1000
}
# Clicks the control ID once, then waits up to TRIES quarter seconds until the command DONE...
# succeeds; fails when it does not.
click_then() {
    local id="$1" tries="$2"
    shift 2
    click "$id"
    sign_within "$tries" "$@"
}
