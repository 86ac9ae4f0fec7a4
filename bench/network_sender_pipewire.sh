#!/bin/bash
# PipeWire as a sender, for bench/network_impairment.py: a private daemon
# whose module-rtp-sink runs at its defaults (packet time, quantum), fed by
# pw-cat playing WAV; with no session manager the script links the two
# itself, as bench/latency_pipewire.sh does. Sends L24 mono from SRC to
# HOST:PORT and ends when pw-cat does.
#   network_sender_pipewire.sh SRC HOST PORT WAV
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
src=$1
host=$2
port=$3
wav=$4
dir=$(mktemp -d /tmp/pw-sender.XXXXXX)
export PIPEWIRE_RUNTIME_DIR=$dir XDG_RUNTIME_DIR=$dir
daemon=
player=
stop() {
    for p in $player $daemon; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap stop EXIT
trap 'exit 0' TERM INT
. "$here/bench/latency_pipewire.sh"  # pw_node_id, pw_port_config

cat > "$dir/sender.conf" <<PW
context.properties = { core.daemon = true core.name = pipewire-0 default.clock.rate = 48000 }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 rt.prio = 80 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-rtp-sink
        args = { source.ip = $src destination.ip = $host destination.port = $port
                 audio.format = S24BE audio.rate = 48000 audio.channels = 1 audio.position = [ MONO ]
                 stream.props = { node.name = bench-rtp-sink } } }
]
context.objects = [
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }
]
PW
pipewire -c "$dir/sender.conf" > "$dir/pipewire.log" 2>&1 &
daemon=$!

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
