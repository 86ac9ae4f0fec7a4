#!/bin/bash
# The PipeWire relay of bench/latency.sh (bench/latency_pipewire.sh), started
# for bench/network_impairment.py: from IN_PORT to OUT_PORT on 127.0.0.1,
# PW_SESS_LATENCY as there. Prints "ready" once the streams are linked and
# relays until SIGTERM.
#   network_relay_pipewire.sh IN_PORT OUT_PORT
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
in_port=$1
out_port=$2
dir=$(mktemp -d /tmp/pw-relay.XXXXXX)
relay=
helper=
stop() {
    for p in $helper $relay; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap stop EXIT
trap 'exit 0' TERM INT
. "$here/bench/latency_pipewire.sh"
pipewire_ready || { echo "pipewire: $pipewire_missing"; exit 1; }
start_pipewire
echo ready
wait "$relay"
