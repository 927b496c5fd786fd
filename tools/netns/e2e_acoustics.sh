#!/usr/bin/env bash
# End to end through the Acoustics tab, as a user: two simulated loudspeakers of one zone on the
# virtual network (testnet.sh), the real application with its interface stored, on its own
# virtual display. With xdotool the test selects one loudspeaker's row, opens the "Acoustics"
# tab and checks that showing the device sent it nothing; then it clicks on the delay slider's
# track, and that device (and only that one) must receive a PUT of audio/delay with the new
# value; then on filter button 5 and on the gain slider's track, and that device (only that
# one) must receive one PUT of audio/filters/roomUser for slot 5: the record it lists there (all
# 20 slots in order) with the new gain. Controls are found by their component ids
# (CORVALI_COMPONENT_BOUNDS, see e2e_gui.sh). Saves a picture of the screen and ends the app
# with SIGINT.
#
#   tools/netns/e2e_acoustics.sh [app] [picture]
#
# Needs root (ip netns), xvfb, xdotool and imagemagick (import); without root or ip netns it
# says so and exits with 77 (skipped).
set -euo pipefail

. "$(dirname "$0")/e2e_common.sh"
e2e_begin acoustics haac "$@"
e2e_testnet 2

left=169.254.77.11 right=169.254.77.12
e2e_simulator \
    --device ip=$left,mac=02:00:a9:fe:4d:1b,zone=49153,zonename=Hall,name=Hall-L \
    --device ip=$right,mac=02:00:a9:fe:4d:1c,zone=49153,zonename=Hall,name=Hall-R

# Asks the simulator's control API. Usage: sim_check MODE [ARGS...]
#   read                 both loudspeakers had their delay read
#   puts SINCE ENDPOINT  prints the addresses that got a PUT of ENDPOINT after SINCE
#   node IP ENDPOINT     prints the device's "node" value of ENDPOINT
#   filter SINCE IP      prints "x type fc q g" of each filter PUT to IP after SINCE, one a line;
#                        fails, saying so, when a PUT holds other than one record
sim_check() {
    "$testnet" dev -n "$name" -- python3 - "$control_port" "$left" "$right" "$@" <<'PY'
import json, sys, urllib.request
port, speakers, mode, args = sys.argv[1], sys.argv[2:4], sys.argv[4], sys.argv[5:]
def get(path):
    return json.load(urllib.request.urlopen("http://127.0.0.1:%s%s" % (port, path), timeout=5))
if mode == "read":
    log = get("/log")
    sys.exit(0 if all(any(e["endpoint"] == "audio/delay" and e["method"] == "GET" for e in log.get(ip, []))
                      for ip in speakers) else 1)
if mode == "puts":
    log, since, endpoint = get("/log"), float(args[0]), args[1]
    hits = [ip for ip in speakers
            if any(e["endpoint"] == endpoint and e["method"] == "PUT" and e["time"] > since for e in log.get(ip, []))]
    print(" ".join(hits))
    sys.exit(0)
if mode == "node":
    print(get("/state?ip=%s&path=%s" % (args[0], args[1]))["node"])
    sys.exit(0)
if mode == "filter":
    since, ip = float(args[0]), args[1]
    for e in get("/log").get(ip, []):
        if e["endpoint"] == "audio/filters/roomUser" and e["method"] == "PUT" and e["time"] > since:
            sos = json.loads(e["body"])["sos"]
            if len(sos) != 1:
                sys.exit("a PUT of audio/filters/roomUser to %s held %d records: %s" % (ip, len(sos), e["body"]))
            f = sos[0]
            print(f["x"], f["type"], f["fc"], f["q"], f["g"])
    sys.exit(0)
sys.exit(2)
PY
}

# The interface is stored: no dialog.
mkdir -p "$home/Documents/Sorvane"
echo '{ "networkInterfaceIp": "169.254.77.1" }' >"$home/Documents/Sorvane/AppConfig.txt"

e2e_launch_app

for _ in $(seq 1 60); do sim_check read && break; alive; sleep 0.5; done
sim_check read || fail "the application did not read both devices"
wait_for_control row/02:00:a9:fe:4d:1b/input 80 || fail "Hall-L's row is not showing"
wait_for_control row/02:00:a9:fe:4d:1c/input 80 || fail "Hall-R's row is not showing"
say "the tree shows both loudspeakers"
# Let the first refreshes settle before anything is counted.
sleep 1
since="$(date +%s.%N)"

# Hall-L's row selects it; the tabs show, then the Acoustics tab.
click_then row/02:00:a9:fe:4d:1b "$window_tries" shows tab/Acoustics || fail "no Acoustics tab after selecting Hall-L"
click_then tab/Acoustics "$window_tries" shows acoustics/delay || fail "the Acoustics tab does not show its delay slider"
wait_for_control acoustics/filter/19 "$window_tries" || fail "the Acoustics tab does not show its filter buttons"
say "the Acoustics tab shows Hall-L"

# Looking sends nothing.
sleep 1.5
for endpoint in audio/delay audio/sensitivity audio/filters/roomUser; do
    sent="$(sim_check puts "$since" "$endpoint")"
    [ -z "$sent" ] || fail "showing the tab sent $endpoint to: $sent"
done
say "showing the device sent it nothing"

# A click on the delay slider's track, right of the slider's own 80-pixel text box: the thumb
# jumps there.
read -r sx sy sw sh < <(bounds_of acoustics/delay)
since="$(date +%s.%N)"
target=
delay_sent() { target="$(sim_check puts "$since" audio/delay)"; [ -n "$target" ]; }
click_at $((sx + 80 + (sw - 80) * 3 / 10)) $((sy + sh / 2))
sign_within 40 delay_sent || fail "the click on the delay slider sent no audio/delay"
[ "$target" = "$left" ] || fail "the delay reached '$target', not Hall-L ($left) alone"
node="$(sim_check node "$left" audio/delay)"
python3 -c "import sys; v = float(sys.argv[1]) / 48; sys.exit(0 if 5 < v < 98 and abs(v * 2 - round(v * 2)) < 1e-6 else 1)" "$node" \
    || fail "Hall-L's delay is $node samples, not a 0.5 ms step well inside the range"
[ "$(sim_check node "$right" audio/delay)" = 0.0 ] || fail "Hall-R's delay changed too"
say "Hall-L received the delay $node samples; Hall-R kept its own"

# Whether the control ID wears the yellow frame of the filter slot being edited, on the screen:
# its left edge at mid height. The tab loads the slot's record before the frame is painted.
framed() {
    local x y h rgb r g b
    read -r x y _ h < <(bounds_of "$1") || return 1
    rgb="$(import -window root -crop "1x1+$((x + 1))+$((y + h / 2))" -depth 8 rgb:- 2>/dev/null | od -An -tu1)" || return 1
    read -r r g b <<<"$rgb"
    [ "${r:-0}" -gt 200 ] && [ "${g:-0}" -gt 200 ] && [ "${b:-255}" -lt 80 ]
}

# Filter button 5, then a click on the gain slider's track: the edit of slot 5 carries the
# record the device lists there with the new gain.
since="$(date +%s.%N)"
click_then acoustics/filter/5 "$window_tries" framed acoustics/filter/5 || fail "filter button 5 does not show its slot as the one edited"
read -r gx gy gw gh < <(bounds_of acoustics/gain)
filter_sent() { target="$(sim_check puts "$since" audio/filters/roomUser)"; [ -n "$target" ]; }
click_at $((gx + 80 + (gw - 80) * 4 / 10)) $((gy + gh / 2))
sign_within 40 filter_sent || fail "the click on the gain slider sent no room filter"
[ "$target" = "$left" ] || fail "the room filter reached '$target', not Hall-L ($left) alone"
sent="$(sim_check filter "$since" "$left")" || fail "Hall-L's room-filter write did not hold exactly one record"
python3 -c "
import sys
lines = sys.argv[1].splitlines()
x, kind, fc, q, g = lines[0].split() if len(lines) == 1 else ('', '', '', '', '')
g = float(g or 'nan')
sys.exit(0 if (x, kind, float(fc or 0), float(q or 0)) == ('5', 'NOTCH', 1000.0, 1.0) and -20 <= g < 0
         and abs(g * 10 - round(g * 10)) < 1e-6 else 1)" "$sent" \
    || fail "Hall-L's filter writes were '$sent', not one of slot 5's notch at 1000 Hz, Q 1 with a new gain"
say "Hall-L received slot 5's record with the gain it chose: $sent"

sleep 0.5
import -window root "$shot"
say "$shot"

e2e_end_app
exit "$status"
