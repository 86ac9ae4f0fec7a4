#!/usr/bin/env bash
# The intercom network at scale (bench/network.py on the simulated network of
# examples/intercom): N beltpacks in one party line, all talking, for N = 2,
# 4, 8, 16 (or the N given), and two beltpacks sending to one group (the
# duplicate-sender backoff). Writes docs/network-scaling.md and the plot
# docs/network-scaling.png. Needs root (network namespaces) and espeak-ng.
#   bench/network.sh [N...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
if [ "$(id -u)" -ne 0 ] || ! command -v espeak-ng >/dev/null; then
    echo "network.sh: needs root and espeak-ng (scripts/install-deps), skipped"
    exit 0
fi
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2 4 8 16)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for n in "${sizes[@]}"; do
    /usr/bin/python3 "$root/bench/network.py" "$n" --out "$tmp/n$n" | tee -a "$tmp/figures.txt"
done
dup=$(/usr/bin/python3 "$root/bench/network.py" 3 --duplicate --out "$tmp/dup")
echo "$dup"
# one row per N: N, cpu %, lost + late per 1000 packets, median delay, tick resyncs
awk '{print $2, $4, 1000 * ($8 + $10) / $6, $16, $14}' "$tmp/figures.txt" > "$tmp/plot.dat"
{
    echo "# The intercom network at scale"
    echo
    echo "Made by \`bench/network.sh\` on $(nproc) cores ($(uname -m)), $(date -u +%Y-%m-%d): N beltpacks"
    echo "in one party line on the simulated network of examples/intercom, each talking (a short phrase"
    echo "at -20 dBFS) 2.8 s after start-up, 4 s measured; counters cover the whole run, start-up included; L24 mono 1 ms packets, mixd -J 0.002."
    echo
    echo "| N | CPU per mixd (% of one core) | packets received | lost | late | stream resyncs | tick resyncs | mouth-to-ear median (ms) | max (ms) | pairs heard |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    awk '{printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", $2, $4, $6, $8, $10, $12, $14, $16, $18, $20}' "$tmp/figures.txt"
    echo
    echo "Duplicate senders (bp2 configured to send to bp1's group): $dup"
    echo
    cat "$root/bench/network-note.md"
} > "$root/docs/network-scaling.md"
gnuplot <<GP
set terminal pngcairo size 900,500 font ",10"
set output "$root/docs/network-scaling.png"
set title "intercom network on one machine: cost against party-line size"
set xlabel "beltpacks in the party line (all talking)"
set ylabel "CPU [% of one core]"
set yrange [0:*]
set y2range [0:*]
set y2label "lost or late per 1000 packets; delay [ms]"
set ytics nomirror
set y2tics
set grid
set key top left
set logscale x 2
plot "$tmp/plot.dat" u 1:2 w lp lw 2 t "CPU per mixd", \
     "" u 1:(\$1 * \$2) w lp lw 2 t "CPU of all mixd together", \
     "" u 1:3 axes x1y2 w lp t "lost + late per 1000 packets", \
     "" u 1:4 axes x1y2 w lp t "mouth-to-ear median [ms]"
GP
echo "wrote docs/network-scaling.md and docs/network-scaling.png"
