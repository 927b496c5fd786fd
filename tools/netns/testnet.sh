#!/usr/bin/env bash
# A small virtual network for multicast tests, built from two network namespaces joined by a
# veth pair. Nothing on the host changes: no address, route or interface is added outside
# the two namespaces, so no test traffic can leave through a real interface.
#
#   <name>-app  veth <name>-a  169.254.77.1/24          the application under test
#   <name>-dev  veth <name>-d  169.254.77.11 .. 10+N/24  the simulated devices (one address each)
#
# Both sides have loopback up and a route for 224.0.0.0/4 on the veth, so multicast (mDNS on
# 224.0.0.251) flows between them. Link-local addresses, no default route: nothing is routed
# anywhere else.
#
# Usage (root):
#   testnet.sh up   [-n NAME] [-d DEVICES]  build it (idempotent: a half-built one is rebuilt)
#   testnet.sh down [-n NAME]               remove it (idempotent)
#   testnet.sh status [-n NAME]             exit 0 when it is up
#   testnet.sh app  [-n NAME] -- CMD...      run a command on the application side
#   testnet.sh dev  [-n NAME] -- CMD...      run a command on the device side, e.g. the simulator:
#       testnet.sh dev -- python3 tools/simloudspeaker/simloudspeaker.py --mdns \
#           --device ip=169.254.77.11 --device ip=169.254.77.12,type=controller
#
# NAME (default "corvali", at most 12 characters) keeps parallel test runs apart.

set -euo pipefail

name=corvali
devices=3
command=${1:-}
[ $# -gt 0 ] && shift

while [ $# -gt 0 ]; do
    case "$1" in
        -n) name=$2; shift 2 ;;
        -d) devices=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "testnet.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

if ! [[ "$name" =~ ^[a-zA-Z0-9]{1,12}$ ]]; then
    echo "testnet.sh: NAME must be 1-12 letters or digits" >&2
    exit 2
fi
if ! [[ "$devices" =~ ^[0-9]+$ ]] || [ "$devices" -lt 1 ] || [ "$devices" -gt 200 ]; then
    echo "testnet.sh: DEVICES must be 1-200" >&2
    exit 2
fi

app_ns=$name-app
dev_ns=$name-dev
app_if=$name-a
dev_if=$name-d
app_ip=169.254.77.1

have_ns() { ip netns list 2>/dev/null | awk '{print $1}' | grep -qx "$1"; }

down() {
    # Deleting a namespace deletes its end of the veth, and with it the pair.
    for ns in "$app_ns" "$dev_ns"; do
        if have_ns "$ns"; then ip netns delete "$ns"; fi
    done
}

status() {
    have_ns "$app_ns" && have_ns "$dev_ns" \
        && ip -n "$app_ns" link show "$app_if" >/dev/null 2>&1 \
        && ip -n "$dev_ns" link show "$dev_if" >/dev/null 2>&1
}

up() {
    if status; then
        # Already there: make sure the device addresses asked for exist.
        :
    else
        down
        ip netns add "$app_ns"
        ip netns add "$dev_ns"
        ip link add "$app_if" netns "$app_ns" type veth peer name "$dev_if" netns "$dev_ns"
        ip -n "$app_ns" link set lo up
        ip -n "$dev_ns" link set lo up
        ip -n "$app_ns" addr add "$app_ip/24" dev "$app_if"
        ip -n "$app_ns" link set "$app_if" up multicast on
        ip -n "$dev_ns" link set "$dev_if" up multicast on
        ip -n "$app_ns" route add 224.0.0.0/4 dev "$app_if"
        ip -n "$dev_ns" route add 224.0.0.0/4 dev "$dev_if"
    fi
    for i in $(seq 1 "$devices"); do
        ip -n "$dev_ns" addr replace "169.254.77.$((10 + i))/24" dev "$dev_if"
    done
}

case "$command" in
    up) up ;;
    down) down ;;
    status) status ;;
    app) exec ip netns exec "$app_ns" "$@" ;;
    dev) exec ip netns exec "$dev_ns" "$@" ;;
    *) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
