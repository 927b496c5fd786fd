#!/usr/bin/env bash
# End to end through the window, as a user: simulated loudspeakers on the virtual network
# (testnet.sh), the real application started without a stored interface on its own virtual
# display. With xdotool the test chooses the interface in the "Select interface" dialog, waits
# until the application has read every loudspeaker and shows them in their zones, and clicks
# the input button of one loudspeaker's row; that device must then receive a PUT of
# audio/inputs with the next mode. Controls are found by their component ids, which the
# application reports with their screen bounds when CORVALI_COMPONENT_BOUNDS names a file.
# Saves a picture of the screen and ends the app with SIGINT.
#
#   tools/netns/e2e_gui.sh [app] [picture]
#
# Needs root (ip netns), xvfb, x11-utils, xdotool and imagemagick (import). Without root or ip netns
# it says so and exits with 77 (skipped). It always starts its own display, also when one is
# set already (under `make test`), so that no other window can take its clicks.
set -euo pipefail

. "$(dirname "$0")/e2e_common.sh"
e2e_begin gui cve2e "$@"
e2e_testnet 4

# Two zones: two loudspeakers in one; a loudspeaker and a controller (not shown in the tree) in the other.
e2e_simulator \
    --device ip=169.254.77.11,mac=02:00:a9:fe:4d:0b,zone=49153,zonename=Foyer,name=Foyer-L \
    --device ip=169.254.77.12,mac=02:00:a9:fe:4d:0c,zone=49153,zonename=Foyer,name=Foyer-R \
    --device ip=169.254.77.13,mac=02:00:a9:fe:4d:0d,zone=49160,zonename=Studio,name=Studio-Main \
    --device ip=169.254.77.14,type=controller,mac=02:00:a9:fe:4d:0e,zone=49160,zonename=Studio,name=Desk

# Asks the simulator's control API (on the device side). Usage: sim_check MODE [ARGS...]
#   read SINCE          every loudspeaker had its inputs read after SINCE (seconds since 1970)
#   put SINCE MODE      prints the address that got a PUT of audio/inputs with MODE after SINCE
#   state IP MODE       the device's main input is MODE now
sim_check() {
    "$testnet" dev -n "$name" -- python3 - "$control_port" "$@" <<'PY'
import json, sys, urllib.request
port, mode, args = sys.argv[1], sys.argv[2], sys.argv[3:]
speakers = ("169.254.77.11", "169.254.77.12", "169.254.77.13")
def get(path):
    return json.load(urllib.request.urlopen("http://127.0.0.1:%s%s" % (port, path), timeout=5))
if mode == "read":
    log, since = get("/log"), float(args[0])
    sys.exit(0 if all(any(e["endpoint"] == "audio/inputs" and e["method"] == "GET" and e["time"] > since
                          for e in log.get(ip, [])) for ip in speakers) else 1)
if mode == "put":
    log, since, want = get("/log"), float(args[0]), args[1]
    hits = []
    for ip in speakers:
        for e in log.get(ip, []):
            if e["endpoint"] == "audio/inputs" and e["method"] == "PUT" and e["time"] > since:
                try:
                    body = json.loads(e["body"])
                except ValueError:
                    continue
                if body.get("main", {}).get("mode") == want and ip not in hits:
                    hits.append(ip)
    print(" ".join(hits))
    sys.exit(0 if hits else 1)
if mode == "state":
    doc = get("/state?ip=%s&path=audio/inputs" % args[0])
    print(doc["main"]["mode"])
    sys.exit(0 if doc["main"]["mode"] == args[1] else 1)
if mode == "dump":
    log, since = get("/log"), float(args[0])
    for ip, entries in sorted(log.items()):
        print(ip, " ".join("%s:%s@%+.1f" % (e["method"], e["endpoint"], e["time"] - since) for e in entries[-40:]))
    sys.exit(0)
sys.exit(2)
PY
}

# Prints the ids of the input buttons that show TEXT, one per line.
inputs_showing() {
    awk -F'\t' -v text="$1" '$1 ~ /^row\/[^\/]+\/input$/ && $6 == text { print $1 }' "$report" 2>/dev/null | sort
}
# Prints every input button as "id=text", one per line, from one reading of the report.
inputs_now() {
    awk -F'\t' '$1 ~ /^row\/[^\/]+\/input$/ { print $1 "=" $6 }' "$report" 2>/dev/null | sort
}

# No stored interface: the application asks for one.
mkdir -p "$home/Documents/Sorvane"

e2e_launch_app

# The dialog; it opens once the main window shows, so it lies on top.
wait_for_control continue 100 || fail "no \"Select interface\" dialog with its Continue button"
wait_for interface
say "dialog: interface box at $(control_at interface), Continue at $(control_at continue)"

# The interface box opens a menu of the local addresses; in the application's namespace that
# is 169.254.77.1 alone. The click on its one item must make the box show the address.
click_then interface 40 shows menu/0 || fail "the interface box opened no menu"
items="$(grep '^menu/' "$report" | cut -f1,6 | tr '\t\n' '= ')"
[ "$items" = "menu/0=169.254.77.1 " ] || fail "the interface menu does not offer 169.254.77.1 alone: $items"
interface_chosen() { [ "$(text_of interface)" = 169.254.77.1 ]; }
click_then menu/0 40 interface_chosen || fail "the interface box did not take 169.254.77.1 (it shows '$(text_of interface)')"

# Continue stores the choice and restarts the services with it; the dialog closes.
dialog_closed() { ! shows continue; }
click_then continue 40 dialog_closed || fail "the dialog stayed open"
config="$home/Documents/Sorvane/AppConfig.txt"
for _ in $(seq 1 25); do [ -f "$config" ] && break; sleep 0.2; done
grep -q '"networkInterfaceIp": *"169.254.77.1"' "$config" 2>/dev/null \
    || fail "the chosen interface was not stored: $(cat "$config" 2>/dev/null)"
say "interface 169.254.77.1 chosen and stored"

# Every loudspeaker read (the application may have read them while the dialog was open), and
# shown in the tree with its input button.
for _ in $(seq 1 60); do
    sim_check read 0 && break
    alive; sleep 0.5
done
sim_check read 0 || { sim_check dump "$(date +%s)" >&2; fail "the application did not read every device"; }
# The three loudspeakers' rows show their input (the controller's row has no input button).
speakers="$(printf 'row/%s/input\n' 02:00:a9:fe:4d:0b 02:00:a9:fe:4d:0c 02:00:a9:fe:4d:0d)"
analog=
for _ in $(seq 1 40); do
    analog="$(inputs_showing Analog)"
    [ "$analog" = "$speakers" ] && break
    alive; sleep 0.5
done
[ "$analog" = "$speakers" ] \
    || fail "the tree does not show the three loudspeakers with Analog inputs: $(cut -f1,6 "$report" | tr '\t\n' '= ')"
say "the tree shows the three loudspeakers with their input buttons"

# Foyer-L's input button steps its input from Analog to No input.
button=row/02:00:a9:fe:4d:0b/input
since="$(date +%s.%N)"
target=
switched() { target="$(sim_check put "$since" NO_INPUT)"; }
click_then "$button" 40 switched || fail "no device received NO_INPUT after a click on $button"
[ "$target" = 169.254.77.11 ] || fail "Foyer-L (169.254.77.11) was not the one switched to NO_INPUT: '$target'"
sim_check state "$target" NO_INPUT >/dev/null || fail "$target does not have NO_INPUT as its input"
for ip in 169.254.77.12 169.254.77.13; do
    sim_check state "$ip" ANALOG >/dev/null || fail "$ip changed its input too"
done
say "$target received its new input NO_INPUT"

# The row follows: its button shows No input, the two others still Analog. One reading of
# the report holds both, so a rebuild of the tree between two readings cannot fail it.
want="$(printf '%s\n' "$button=No input" row/02:00:a9:fe:4d:0c/input=Analog row/02:00:a9:fe:4d:0d/input=Analog)"
now=
for _ in $(seq 1 40); do
    now="$(inputs_now)"
    [ "$now" = "$want" ] && break
    alive; sleep 0.25
done
[ "$now" = "$want" ] || fail "the rows do not show Foyer-L on No input beside two Analog rows: $(printf '%s' "$now" | tr '\n' ' ')"

sleep 0.5
import -window root "$shot"
say "$shot"

e2e_end_app
grep -E "Starting init device|created zone|Shutting" "$home/.config/Corvali/log.txt" | sed 's/^/  /' || true
exit "$status"
