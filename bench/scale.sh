#!/usr/bin/env bash
# Scale benchmark: the registry, discovery, the event receiver and the loudspeakers against
# 50, 100 and 250 simulated devices, then 250 of which 10 hang. Root (network namespaces).
#
#   bench/scale.sh [N ...]          default: 50 100 250 250h  (a trailing "h": 10 devices hang)
#
# Builds corvali_scalebench into build-scale, makes two network namespaces joined by a veth
# pair (app side 169.254.78.1/23, devices 169.254.79.1 and up: link-local, nothing leaves the
# namespaces), starts the simulated devices in the device namespace (several simulator
# processes, SCALE_PER_SIM devices each, so that the simulator is not what is measured), runs
# the bench in the application namespace, and removes everything again. Each device answers
# multicast DNS and HTTP; bench/scale_events.py sends their event datagrams (10 per second
# per device by default). Devices are grouped 25 to a zone, each zone with one controller.
#
# Environment: BUILD (build-scale), SCALE_PER_SIM (50), SCALE_EVENT_RATE (10 per device and
# second), SCALE_EVENT_SECONDS (10), SCALE_HANGING (10).

set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD:-build-scale}
per_sim=${SCALE_PER_SIM:-50}
event_rate=${SCALE_EVENT_RATE:-10}
event_seconds=${SCALE_EVENT_SECONDS:-10}
hanging=${SCALE_HANGING:-10}
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(50 100 250 250h)

if [ "$(id -u)" != 0 ]; then
    echo "scale.sh: needs root for network namespaces" >&2
    exit 2
fi

app_ns=cscale-app
dev_ns=cscale-dev
app_ip=169.254.78.1
port=65001
work=$(mktemp -d /tmp/corvali-scale.XXXXXX)
sim_pids=()

stop_sims() {
    for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    sim_pids=()
}

net_down() {
    for ns in "$app_ns" "$dev_ns"; do
        if ip netns list | awk '{print $1}' | grep -qx "$ns"; then ip netns delete "$ns"; fi
    done
}

cleanup() {
    stop_sims
    net_down
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

device_ip() { echo "169.254.79.$1"; } # 1..253

net_up() {
    local n=$1
    net_down
    ip netns add "$app_ns"
    ip netns add "$dev_ns"
    ip link add cscale-a netns "$app_ns" type veth peer name cscale-d netns "$dev_ns"
    ip -n "$app_ns" link set lo up
    ip -n "$dev_ns" link set lo up
    ip -n "$app_ns" addr add "$app_ip/23" dev cscale-a
    ip -n "$app_ns" link set cscale-a up multicast on
    ip -n "$dev_ns" link set cscale-d up multicast on
    ip -n "$app_ns" route add 224.0.0.0/4 dev cscale-a
    ip -n "$dev_ns" route add 224.0.0.0/4 dev cscale-d
    for i in $(seq 1 "$n"); do
        ip -n "$dev_ns" addr add "$(device_ip "$i")/23" dev cscale-d
    done
}

# Simulator config for devices first..last; hanging devices accept connections and never answer.
write_config() {
    local first=$1 last=$2 hang=$3 file=$4
    python3 - "$first" "$last" "$hang" "$file" <<'EOF'
import json, sys
first, last, hang, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
devices, faults = [], []
for i in range(first, last + 1):
    zone = (i - 1) // 25 + 1
    ip = "169.254.79.%d" % i
    controller = (i - 1) % 25 == 0
    devices.append({"ip": ip, "type": "controller" if controller else "loudspeaker",
                    "mac": "02:5C:A1:E0:%02X:%02X" % (i // 256, i % 256),
                    "zone": zone, "zonename": "Floor %d" % zone,
                    "name": ("CTRL-%03d" if controller else "LS-%03d") % i})
    # Every 25th device from the 13th on hangs: spread over the zones, never a controller.
    if hang and (i - 13) % 25 == 0 and (i - 13) // 25 < hang:
        faults.append({"ip": ip, "action": "hang"})
json.dump({"lifetime": 1800, "devices": devices, "faults": faults}, open(path, "w"))
EOF
}

start_sims() {
    local n=$1 hang=$2 first=1 k=0
    while [ "$first" -le "$n" ]; do
        local last=$((first + per_sim - 1))
        [ "$last" -le "$n" ] || last=$n
        write_config "$first" "$last" "$hang" "$work/sim$k.json"
        ip netns exec "$dev_ns" python3 -u "$root/tools/simloudspeaker/simloudspeaker.py" --mdns \
            --config "$work/sim$k.json" >"$work/sim$k.out" 2>"$work/sim$k.err" &
        sim_pids+=($!)
        first=$((last + 1))
        k=$((k + 1))
    done

    # Each prints READY control=HOST:PORT once its listeners are up.
    for i in $(seq 0 $((k - 1))); do
        for _ in $(seq 1 300); do
            grep -q '^READY' "$work/sim$i.out" 2>/dev/null && break
            sleep 0.1
        done
        if ! grep -q '^READY' "$work/sim$i.out"; then
            echo "simulator $i did not start:" >&2
            cat "$work/sim$i.err" >&2
            exit 1
        fi
        # The simulator's own meter datagrams (when it sends any) are switched off: the
        # bench's sender makes the event load, so that every datagram sent is counted.
        control=$(sed -n 's/^READY control=//p' "$work/sim$i.out")
        ip netns exec "$dev_ns" python3 - "$control" <<'EOF' || true
import json, sys, urllib.request
try:
    urllib.request.urlopen(urllib.request.Request("http://%s/events/rate" % sys.argv[1],
        data=json.dumps({"perSecond": 0}).encode(), method="POST"), timeout=2).read()
except Exception:
    pass
EOF
    done
}

echo "== building corvali_scalebench in $build"
export CCACHE_NOHASHDIR=true
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target corvali_scalebench >/dev/null
bench=$root/$build/bench/corvali_scalebench

results=()
for run in "${runs[@]}"; do
    n=${run%h}
    hang=0
    [ "$run" = "$n" ] || hang=$hanging
    if ! [[ "$n" =~ ^[0-9]+$ ]] || [ "$n" -lt 1 ] || [ "$n" -gt 253 ]; then
        echo "scale.sh: N must be 1-253 (with an optional trailing h), not $run" >&2
        exit 2
    fi
    expect=$((n - hang))

    echo
    echo "== $n devices$([ "$hang" -gt 0 ] && echo ", $hang of them hanging")"
    net_up "$n"
    start_sims "$n" "$hang"

    home=$work/home-$run
    mkdir -p "$home"
    event_cmd=""
    event_secs=0
    if [ "$hang" -eq 0 ]; then
        event_cmd="ip netns exec $dev_ns python3 $root/bench/scale_events.py --to $app_ip:$port \
--first $(device_ip 1) --count $n --rate $event_rate --seconds $event_seconds"
        event_secs=$event_seconds
    fi
    timeout=60
    [ "$hang" -eq 0 ] || timeout=45

    set +e
    ip netns exec "$app_ns" env HOME="$home" XDG_DOCUMENTS_DIR="$home/Documents" "$bench" \
        --interface "$app_ip" --devices "$n" --expect "$expect" --port "$port" \
        --init-timeout "$timeout" --event-seconds "$event_secs" --event-command "$event_cmd" \
        | tee "$work/bench-$run.out"
    set -e
    results+=("$run $(sed -n 's/^RESULT //p' "$work/bench-$run.out")")

    stop_sims
done

echo
echo "== summary (load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs)"
printf '%-5s %7s %6s %7s %8s %8s %8s %6s %8s %6s %5s %6s %6s %4s\n' run init_s req/s blk_ms tick_ms tick_cpu ev_sent ev_lost ev_per_s cpu_r% cpu_e% peakMiB KiB/ls fds
first_peak="" first_n=""
last_peak="" last_n=""
for line in "${results[@]}"; do
    run=${line%% *}
    declare -A r=()
    for kv in ${line#* }; do r[${kv%%=*}]=${kv#*=}; done
    block=$(printf '%s\n' "${r[block_init_ms]:-0}" "${r[block_rest_ms]:-0}" "${r[block_events_ms]:-0}" | sort -g | tail -1)
    printf '%-5s %7s %6s %7s %8s %8s %8s %6s %8s %6s %5s %6s %6s %4s\n' "$run" "${r[init_s]:-?}" "${r[req_per_s]:-?}" \
        "$block" "${r[tick_ms]:-?}" "${r[tick_cpu_ms]:-?}" "${r[events_sent]:-?}" "${r[events_lost]:-?}" \
        "${r[events_per_s]:-?}" "${r[cpu_rest_pct]:-?}" "${r[cpu_events_pct]:-?}" "$(( ${r[peak_kib]:-0} / 1024 ))" \
        "${r[per_ls_kib]:-?}" "${r[fds]:-?}"
    if [ "$run" = "${run%h}" ] && [ -n "${r[peak_kib]:-}" ]; then
        [ -n "$first_n" ] || { first_n=$run; first_peak=${r[peak_kib]}; }
        last_n=$run; last_peak=${r[peak_kib]}
    fi
    unset r
done
echo "init_s: query until every device that answers is initialised and placed (-1: not within the time-out);"
echo "blk_ms: longest wait of a message posted to the message thread every 10 ms; tick: longest registry tick;"
echo "ev_*: 10 datagrams per second per device; cpu_r/cpu_e: % of one core at rest / with events; run 'Nh': $hanging of N hang."
if [ -n "$first_n" ] && [ "$last_n" != "$first_n" ]; then
    echo "memory per loudspeaker between $first_n and $last_n devices: $(( (last_peak - first_peak) / (last_n - first_n) )) KiB"
fi
