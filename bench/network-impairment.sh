#!/usr/bin/env bash
# mixd and its peers on an impaired network (bench/network_impairment.py on the
# network test bed of tests/support/netimp): the senders a new user meets into
# mixd at its defaults, and the 1 ms L24 probe into mixd, PipeWire's RTP relay
# (session latency 1 ms and its default) and GStreamer's relay (jitter buffer
# at its default and at 20 ms), each through the same seeded impairments.
# Writes docs/network-impairment.md and the plot docs/network-impairment.png;
# keeps the figures (figures.json) in the folder it names, and every run's
# files there too with KEEP_RUNS=1. Needs root (network
# namespaces); installs PipeWire (scripts/deps/bench-latency.txt) for its peers.
#   bench/network-impairment.sh [DIR]   writes the two files into DIR instead
#   SENDERS, RELAYS, IMPAIRMENTS: space-separated subsets (default all, "" none);
#   SECONDS_RUN: seconds sent per run (default 8);
#   FIGURES: the folder of an earlier run, to write the page and plot from it
#   again without measuring.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
docs=$(mkdir -p "${1:-$root/docs}" && cd "${1:-$root/docs}" && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
if [ "$(id -u)" -ne 0 ]; then
    echo "network-impairment.sh: needs root (network namespaces), skipped"
    exit 0
fi
command -v gnuplot > /dev/null || { echo "network-impairment.sh: gnuplot is missing (scripts/install-deps)" >&2; exit 1; }
[ -x "$BUILD_DIR/tests/support/netimp" ] && [ -x "$BUILD_DIR/bin/mixd" ] ||
    cmake --build "$BUILD_DIR" --target mixd netimp asound_module_pcm_bpcodec -j2 > /dev/null
command -v pipewire > /dev/null || "$root/scripts/install-deps" bench-latency || true
if [ -n "${FIGURES:-}" ]; then
    out=$FIGURES
else
    out=$(mktemp -d /var/tmp/network-impairment.XXXXXX)
    args=(--out "$out" --seconds "${SECONDS_RUN:-8}")
    # shellcheck disable=SC2206  # the subsets are word lists
    { [ -z "${SENDERS+x}" ] || args+=(--senders $SENDERS); [ -z "${RELAYS+x}" ] || args+=(--relays $RELAYS);
      [ -z "${IMPAIRMENTS+x}" ] || args+=(--impairments $IMPAIRMENTS); }
    "$root/tests/support/netns-run" /usr/bin/python3 "$root/bench/network_impairment.py" "${args[@]}"
fi
/usr/bin/python3 "$root/bench/network_impairment.py" --report "$out" --doc "$docs/network-impairment.md" \
    --plot-data "$out/plot.dat"
relays=$(cat "$out/plot.dat.relays")
if [ -n "$relays" ]; then
    gnuplot <<GP
set terminal pngcairo size 1100,800 font ",10"
set output "$docs/network-impairment.png"
relays = "$relays"
set multiplot layout 2,1 title "one RTP hop through an impaired path (1 ms L24, evenly paced): mixd at its defaults and its peers"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set key outside right top
set rmargin 24
set grid ytics
set logscale y
set yrange [1:1000]
set ylabel "latency [ms] (median over the markers)"
plot for [i=1:words(relays)] "$out/plot.dat" using (column(2 * i)):xtic(1) title word(relays, i)
set yrange [0.1:10000]
unset key
set ylabel "silent after settling [ms] (0 drawn at 0.1)"
set xlabel "impairment (netimp, seed 1); the table marks runs the machine disturbed"
plot for [i=1:words(relays)] "$out/plot.dat" using (column(2 * i + 1) > 0.1 ? column(2 * i + 1) : 0.1):xtic(1) title word(relays, i)
unset multiplot
GP
fi
[ -n "${KEEP_RUNS:-}" ] || [ -n "${FIGURES:-}" ] || rm -rf "$out/senders" "$out/relays"
echo "wrote $docs/network-impairment.md and $docs/network-impairment.png; the figures are in $out"
