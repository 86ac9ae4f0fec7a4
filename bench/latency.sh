#!/bin/bash
# One RTP hop (L24 mono, 1 ms packets) through mixd, through a GStreamer relay
# and through a PipeWire relay (bench/latency_pipewire.sh), measured with the same click sender and
# receiver (bench/latency_clicks.py). Each relay is restarted for every round:
# one start locks in a phase that can move a median by a few milliseconds.
# Prints each round (for mixd also, from its report, the stream's late packets
# and resynchronisations and the ticks it resynchronised) and the median of the
# rounds' medians per relay.
#   ROUNDS (default 5), SECONDS_RUN per round (default 6),
#   MIXD_J (mixd -J, default its own 0.002), PDLY (the XPT's pdly in samples,
#   default mixd's own), RELAYS (default "mixd gstreamer pipewire").
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
rounds=${ROUNDS:-5}
run=${SECONDS_RUN:-6}
relays=${RELAYS:-mixd gstreamer pipewire}
in_port=$((30000 + $$ % 5000 * 4))
out_port=$((in_port + 2))
dir=$(mktemp -d /tmp/latency-bench.XXXXXX)
relay=
helper=
trap 'stop_relay; rm -rf "$dir"' EXIT

stop_relay() {
    if [ -n "$helper" ]; then
        kill "$helper" 2>/dev/null || true
        wait "$helper" 2>/dev/null || true
        helper=
    fi
    if [ -n "$relay" ]; then
        kill "$relay" 2>/dev/null || true
        wait "$relay" 2>/dev/null || true
        relay=
    fi
}

start_mixd() {
    local pdly=${PDLY:+ pdly:$PDLY}
    {
        echo "GLB ifs:127.0.0.1"
        echo "XPT mix:o src:127.0.0.1:$in_port fmt:L24/48000/1 gain:0$pdly"
        echo "SRC mix:o rtpa:127.0.0.1:$out_port ifa:127.0.0.1:$((in_port + 1)) fmt:L24/48000/1 ptime:1"
    } > "$dir/latency.conf"
    "$build/bin/mixd" -f "$dir/latency.conf" -p - ${MIXD_J:+-J $MIXD_J} > "$dir/mixd.log" 2>&1 &
    relay=$!
}

# Where lost clicks went, from mixd's last report: packets of the stream that
# came too late to be played, and wake-ups later than -J (their ticks skipped);
# and the playout delay the stream ended with (raised by late packets).
mixd_counters() {
    local stat=/tmp/latency.stat
    [ -f "$stat" ] || return 0
    awk '/^System time re-synchronizations/ {resync = $NF}
         /^# Inputs/ {inputs = 1}
         inputs && /^00 / && late == "" {late = $9; sync = $3}
         /^# Playout/ {playout = 1}
         playout && /^00 / {pdly = $2}
         END {printf "; mixd: %s late packets, %s stream resyncs, %s tick resyncs, pdly %s", late, sync, resync, pdly}' "$stat"
}

start_gstreamer() {
    gst-launch-1.0 -q udpsrc address=127.0.0.1 port=$in_port \
        caps="application/x-rtp,media=audio,clock-rate=48000,encoding-name=L24,channels=1,payload=96" \
        ! rtpjitterbuffer latency=10 ! rtpL24depay ! audioconvert ! audiomixer latency=10000000 ! audioconvert \
        ! rtpL24pay min-ptime=1000000 max-ptime=1000000 ! udpsink host=127.0.0.1 port=$out_port \
        > "$dir/gst.log" 2>&1 &
    relay=$!
}

. "$here/bench/latency_pipewire.sh"

declare -A medians
for name in $relays; do
    if [ "$name" = pipewire ] && ! pipewire_ready; then
        echo "pipewire: not measured ($pipewire_missing)"
        continue
    fi
    for r in $(seq 1 "$rounds"); do
        "start_$name"
        sleep 1.5
        line=$(python3 "$here/bench/latency_clicks.py" $in_port $out_port "$run")
        [ "$name" != mixd ] || line+=$(mixd_counters)
        stop_relay
        echo "$name round $r: $line"
        medians[$name]+="$(echo "$line" | sed -n 's/.* median \([0-9.]*\) .*/\1/p') "
    done
done
echo "median of the rounds' medians (ms):"
for name in $relays; do
    [ -n "${medians[$name]:-}" ] || continue
    printf '  %-10s %s\n' "$name" "$(echo ${medians[$name]} | tr ' ' '\n' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
done
