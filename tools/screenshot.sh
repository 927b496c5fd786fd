#!/usr/bin/env bash
# Starts the built application on a virtual 1920x1080 display with a temporary HOME, waits for
# its main window, saves a picture of the whole screen and ends the application with SIGINT.
#
#   tools/screenshot.sh [app] [picture]
#
# app defaults to the build of `make build`; picture defaults to shot.png. Needs xvfb, xauth,
# x11-utils (xwininfo) and imagemagick (import); `make deps` installs them.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
app="$(realpath "${1:-$here/build/CorvaliManager_artefacts/RelWithDebInfo/CorvaliManager}")"
shot="$(realpath -m "${2:-shot.png}")"
title="Corvali Manager"

[ -x "$app" ] || { echo "screenshot: no application at $app (run make build first)" >&2; exit 1; }

if [ -z "${CORVALI_SCREENSHOT_INNER:-}" ]; then
    export CORVALI_SCREENSHOT_INNER=1
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$app" "$shot"
fi

# From here on we run inside xvfb-run, with DISPLAY set.
home="$(mktemp -d /tmp/corvali-shot-XXXXXX)"
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    rm -rf "$home"
}
trap cleanup EXIT

# The app looks for devices as soon as it starts; give it a network of its own (loopback only)
# where possible, so that a picture of the window sends nothing to the network.
isolate=()
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
    isolate=(unshare --net)
elif unshare --user --map-root-user --net true 2>/dev/null; then
    isolate=(unshare --user --map-root-user --net)
else
    echo "screenshot: cannot give the app a private network; it will query the local network" >&2
fi

HOME="$home" "${isolate[@]}" "$app" >"$home/app-output.txt" 2>&1 &
pid=$!

# The window is up once the X server has a viewable window with the title; then give the app
# a moment to paint it.
window_id() { xwininfo -root -tree 2>/dev/null | awk -v t="\"$title\":" 'index($0, t) {print $1; exit}'; }
id=
for _ in $(seq 1 300); do
    id="$(window_id || true)"
    if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q "IsViewable"; then
        break
    fi
    id=
    kill -0 "$pid" 2>/dev/null || { echo "screenshot: the app ended early:" >&2; cat "$home/app-output.txt" >&2; exit 1; }
    sleep 0.1
done
[ -n "$id" ] || { echo "screenshot: no window titled \"$title\"" >&2; exit 1; }
sleep 1

import -window root "$shot"
echo "screenshot: $shot"
xwininfo -id "$id" | sed -n 's/^ *\(Absolute upper-left [XY]\|Width\|Height\): */  \1: /p'

kill -INT "$pid"
status=0
wait "$pid" || status=$?
echo "screenshot: the app ended with status $status; log:"
sed 's/^/  /' "$home/.config/Corvali/log.txt"
exit "$status"
