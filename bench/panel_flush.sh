#!/usr/bin/env bash
# One OLED flush with its 16 SPI transfers, on the board stand-in (needs root
# and /dev/fuse). The transfers go through FUSE here, so the figure is an upper
# bound of the CPU cost; on the board the wire takes 792 bytes at 2.5 MHz, about
# 2.5 ms per frame.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ] || [ ! -e /dev/fuse ]; then
    echo "panel_flush.sh: needs root and /dev/fuse, skipped"
    exit 0
fi
tests/support/board/board run --dir build/bench/board-flush -- \
    build/bench/panel_flush --benchmark_filter=BM_Flush --benchmark_min_time=0.5 2>&1 | \
    grep -v '^board: log'
rm -rf build/bench/board-flush
