#!/usr/bin/env bash
# End to end through the detail tabs, as a user: simulated loudspeakers on the virtual network
# (testnet.sh), the real application with a stored interface on its own virtual display. With
# xdotool the test clicks one loudspeaker's row, then in turn:
#   Info:    "Standby"          -> the device receives device/pwr STANDBY
#   Events:  "clear"            -> the log shows the single "Cleared errors..." entry
#   Network: "Apply and boot"   -> the device receives network/ipv4, then device/boot
# then selects the other loudspeaker, to which a fake cloud offers new firmware, and on Info
# rests the pointer on "Update" (the details call-out opens) and clicks without moving
#                                  -> the device receives the bundle (device/uploadFw)
# Controls are found by their component ids (CORVALI_COMPONENT_BOUNDS). Saves a picture of the
# screen per step (PICTURE with -info, -events, -network, -update-details for the open call-out,
# -update after the upload, before .png) and ends the app.
#
#   tools/netns/e2e_tabs.sh [app] [picture]
#
# Needs root (ip netns), xvfb, xdotool and imagemagick (import); without root or ip netns it
# exits with 77 (skipped).
set -euo pipefail

. "$(dirname "$0")/e2e_common.sh"
e2e_begin tabs hitabs "$@"
failure_shot="${shot%.png}-failure.png"

picture() { import -window root "${shot%.png}-$1.png" && say "picture: ${shot%.png}-$1.png"; }

e2e_testnet 4

# Foyer-L runs firmware newer than the cloud's 1.3.0, so only Foyer-R is offered the update
# (and Foyer-L's steps see no offer).
speaker=169.254.77.11 mac=02:00:a9:fe:4d:0b
other=169.254.77.12 other_mac=02:00:a9:fe:4d:0c
e2e_simulator \
    --device ip=$speaker,mac=$mac,zone=49153,zonename=Foyer,name=Foyer-L,fw=1.4.0 \
    --device ip=$other,mac=$other_mac,zone=49153,zonename=Foyer,name=Foyer-R,fw=1.2.3
bundle_size=262144
e2e_cloud --release 17=1.3.0 --bundle-size "$bundle_size"

# The endpoints of the PUTs the device IP (default: Foyer-L) received after SINCE, in order,
# one per line: the endpoint, then the body, or for raw bytes their length.
puts_since() {
    "$testnet" dev -n "$name" -- python3 - "$control_port" "${2:-$speaker}" "$1" <<'PY'
import json, sys, urllib.request
port, ip, since = sys.argv[1], sys.argv[2], float(sys.argv[3])
log = json.load(urllib.request.urlopen("http://127.0.0.1:%s/log?ip=%s" % (port, ip), timeout=5))
entries = log.get(ip, []) if isinstance(log, dict) else log
for e in entries:
    if e["method"] == "PUT" and e["time"] > since:
        if e["endpoint"] == "device/uploadFw":
            print(e["endpoint"], "bytes=%d" % e["bodyLength"])
        else:
            print(e["endpoint"], e["body"].replace("\n", " "))
PY
}

# A stored interface: no dialog.
mkdir -p "$home/Documents/Sorvane"
printf '{\n  "networkInterfaceIp": "169.254.77.1"\n}\n' >"$home/Documents/Sorvane/AppConfig.txt"

e2e_launch_app

# The loudspeaker's row, once both rows show their input (read from the devices), selects it:
# a change of the registry while devices are still coming in rebuilds the tree and clears the
# selection.
both_read() { [ "$(text_of "row/$mac/input")" = Analog ] && [ "$(text_of row/02:00:a9:fe:4d:0c/input)" = Analog ]; }
for _ in $(seq 1 80); do both_read && break; alive; sleep 0.5; done
both_read || fail "the tree does not show Foyer-L and Foyer-R"
click_then "row/$mac" "$window_tries" shows tab/Info || fail "selecting the row did not show the tabs"
say "Foyer-L selected, the tabs show"

# Info: Standby. The button's new text is the click's first sign.
click_then tab/Info "$window_tries" shows info/standby || fail "the Info tab does not show"
for _ in $(seq 1 20); do [ "$(text_of info/standby)" = Standby ] && break; sleep 0.25; done
since="$(date +%s.%N)"
standby_taken() { [ "$(text_of info/standby)" = "Wake up" ] || puts_since "$since" | grep -q '^device/pwr'; }
click_then info/standby 40 standby_taken || fail "the Standby click was not taken"
for _ in $(seq 1 20); do puts_since "$since" | grep -q '^device/pwr .*STANDBY' && break; sleep 0.25; done
puts_since "$since" | grep -q '^device/pwr .*STANDBY' || fail "Standby sent no device/pwr STANDBY: $(puts_since "$since")"
for _ in $(seq 1 20); do [ "$(text_of info/standby)" = "Wake up" ] && break; sleep 0.25; done
[ "$(text_of info/standby)" = "Wake up" ] || fail "the standby button does not read Wake up"
say "Info: Standby reached the device"
sleep 0.3; picture info

# Events: clear.
click_then tab/Events "$window_tries" shows events/clear || fail "the Events tab does not show"
cleared() { text_of events/log | grep -q 'Cleared errors'; }
click_then events/clear 20 cleared || fail "the log does not show the clearing: $(text_of events/log)"
say "Events: the log was cleared"
sleep 0.3; picture events

# Network: Apply and boot with the device's own settings.
click_then tab/Network "$window_tries" shows network/apply || fail "the Network tab does not show"
since="$(date +%s.%N)"
applying() { puts_since "$since" | grep -qE '^(network/ipv4|network/zone|device/boot)'; }
click_then network/apply 40 applying || fail "Apply and boot sent nothing"
for _ in $(seq 1 40); do puts_since "$since" | grep -q '^device/boot' && break; sleep 0.25; done
sent="$(puts_since "$since" | cut -d' ' -f1 | grep -E '^(network/ipv4|network/zone|device/boot)$' | tr '\n' ' ')"
[ "$sent" = "network/ipv4 device/boot " ] || fail "Apply and boot sent '$sent'"
puts_since "$since" | grep '^network/ipv4' | grep -q "\"ip\": \"$speaker\"" || fail "network/ipv4 did not carry $speaker"
say "Network: network/ipv4 then device/boot reached the device"
sleep 0.3; picture network

# Update on Foyer-R. Its row selects it alone; the Network tab then shows its address.
other_shown() { [ "$(text_of network/ip)" = "$other" ]; }
click_then "row/$other_mac" "$window_tries" other_shown || fail "selecting Foyer-R's row did not show it"
click_then tab/Info "$window_tries" shows info/update || fail "the Info tab does not show"
# The firmware check runs 10 s after the services start; Update is enabled once it offered 1.3.0.
sign_within 120 enabled info/update || fail "Update is not enabled for Foyer-R: $(sed 's/^/  /' "$home/cloud.txt")"

# The pointer comes to rest on Update, as a user's hand does: the details call-out opens.
read -r ux uy < <(control_at info/update) || fail "Update does not show"
xdotool mousemove "$ux" "$uy"
callout_open() { shows update/version; }
callout_closed() { ! shows update/version; }
sign_within 40 callout_open || fail "resting on Update opened no call-out"
[ "$(text_of update/version)" = 1.3.0 ] || fail "the call-out shows '$(text_of update/version)', not 1.3.0"
sleep 0.3; picture update-details

# Clicks with the pointer still. While the call-out is open it is modal, and JUCE hands a
# click anywhere else to it, which only closes it: this first click is consumed by that rule,
# so a user clicks twice, and the second click must reach the button. The call-out closes only
# after 200 ms, so the first click waits that.
since="$(date +%s.%N)"
uploaded() { puts_since "$since" "$other" | grep -q '^device/uploadFw'; }
sleep 0.5
xdotool click 1
sign_within 40 callout_closed || fail "the call-out still shows after the first click on Update"
xdotool click 1
sign_within 80 uploaded || fail "after two clicks on Update Foyer-R received no device/uploadFw$(callout_open && echo '; a details call-out is open')"
received="$(puts_since "$since" "$other")" || fail "the simulator's log could not be read"
sent="$(grep -m1 '^device/uploadFw' <<<"$received")"
[ "$sent" = "device/uploadFw bytes=$bundle_size" ] || fail "the upload was '$sent', not the $bundle_size bytes of the bundle"
say "Update: two clicks with the pointer at rest; Foyer-R received the bundle"
sleep 0.3; picture update

e2e_end_app
exit "$status"
