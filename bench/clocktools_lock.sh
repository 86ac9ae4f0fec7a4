#!/usr/bin/env bash
# pllsteer lock report: runs the steering loop against the board model in
# simulated time and writes docs/pllsteer-lock.md (lock time and residual
# phase error from +-50 and +-200 ppm, with 0 and 100 ns capture jitter, side
# by side with a textbook PI servo) and docs/pllsteer-lock.png (phase error and
# frequency correction during lock). Run by `make bench`; needs gnuplot.
#   bench/clocktools_lock.sh [DIR]   writes the two files into DIR instead
#                                    (the intercom demo keeps them with its results)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/docs}" && cd "${1:-$root/docs}" && pwd)
build=${BUILD_DIR:-$root/build}
command -v gnuplot >/dev/null || { echo "clocktools_lock.sh: gnuplot is missing (scripts/install-deps)" >&2; exit 1; }
prog=$build/bench/clocktools_lock
[ -x "$prog" ] || cmake --build "$build" --target clocktools_lock -j2 >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

{
    echo "# pllsteer lock figures"
    echo
    echo "Made by \`bench/clocktools_lock.sh\` from the board model of tests/clocktools."
    echo
    "$prog" --trace "$tmp"
} > "$out/pllsteer-lock.md"
cat "$out/pllsteer-lock.md"

# The same five runs in both panels: column 2 is e in us, column 3 u in ppm.
runs() {
    echo "\"$tmp/pllsteer_+50_0.dat\" u 1:$1 w l lw 2 t \"pllsteer +50 ppm\"," \
         "\"$tmp/pllsteer_+200_0.dat\" u 1:$1 w l lw 2 t \"pllsteer +200 ppm\"," \
         "\"$tmp/pllsteer_-200_100.dat\" u 1:$1 w l t \"pllsteer -200 ppm, 100 ns jitter\"," \
         "\"$tmp/textbook_+50_0.dat\" u 1:$1 w l dt 2 lw 2 t \"textbook PI +50 ppm\"," \
         "\"$tmp/textbook_+200_0.dat\" u 1:$1 w l dt 3 t \"textbook PI +200 ppm\""
}

gnuplot <<GP
set terminal pngcairo size 1000,750 font ",10"
set output "$out/pllsteer-lock.png"
set multiplot layout 2,1 title "pllsteer lock against the board model (event every 10 ms)"
set grid
set xrange [0:4]
set key outside right
set ylabel "phase error e [us]"
set yrange [-11:11]
plot $(runs 2)
set ylabel "frequency correction u [ppm]"
set xlabel "time [s]"
set yrange [-260:260]
plot $(runs 3)
unset multiplot
GP
echo "wrote $out/pllsteer-lock.md and $out/pllsteer-lock.png"
