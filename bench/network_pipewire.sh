#!/bin/bash
# PipeWire for bench/network_impairment.py, in the foreground until SIGTERM:
#   network_pipewire.sh relay IN_PORT OUT_PORT
#       the relay of bench/latency.sh (bench/latency_pipewire.sh) from IN_PORT
#       to OUT_PORT on 127.0.0.1, PW_SESS_LATENCY as there; prints "ready"
#       once its streams are linked
#   network_pipewire.sh sender SRC HOST PORT WAV
#       a sender: module-rtp-sink at its defaults (packet time, and the
#       daemon's quantum) sending L24 mono from SRC to HOST:PORT, fed by
#       pw-cat playing WAV; ends when pw-cat does
# With no session manager the script links the streams itself.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d /tmp/pw-bench.XXXXXX)
relay=
helper=
player=
stop() {
    for p in $player $helper $relay; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap stop EXIT
trap 'exit 0' TERM INT
. "$here/bench/latency_pipewire.sh"
pipewire_ready || { echo "pipewire: $pipewire_missing"; exit 1; }

if [ "$1" = relay ]; then
    in_port=$2
    out_port=$3
    start_pipewire
    echo ready
    wait "$relay"
    exit 0
fi

src=$2
host=$3
port=$4
wav=$5
export PIPEWIRE_RUNTIME_DIR=$dir XDG_RUNTIME_DIR=$dir
PW_QUANTUM=default pipewire_daemon_conf "    { name = libpipewire-module-rtp-sink
        args = { source.ip = $src destination.ip = $host destination.port = $port
                 audio.format = S24BE audio.rate = 48000 audio.channels = 1 audio.position = [ MONO ]
                 stream.props = { node.name = bench-rtp-sink } } }" > "$dir/sender.conf"
pipewire -c "$dir/sender.conf" > "$dir/pipewire.log" 2>&1 &
relay=$!

await_node() {  # node name
    local id= tries=0
    until [ -n "$id" ]; do
        [ $((tries += 1)) -le 100 ] || { echo "pipewire sender: node $1 did not appear" >&2; return 1; }
        sleep 0.1
        id=$(pw_node_id "$1" 2>/dev/null || true)
    done
    echo "$id"
}
sink=$(await_node bench-rtp-sink)
pw-cat --playback --rate 48000 --channels 1 --format s24 "$wav" &
player=$!
source=$(await_node pw-cat)
pw_port_config "$sink" Input
pw_port_config "$source" Output
tries=0
until pw-link pw-cat:output_MONO bench-rtp-sink:input_MONO 2> /dev/null; do
    [ $((tries += 1)) -le 50 ] || { echo "pipewire sender: cannot link pw-cat to the sink" >&2; exit 1; }
    sleep 0.1
done
wait "$player"
