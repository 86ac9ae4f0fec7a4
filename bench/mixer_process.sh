#!/bin/bash
# The whole mixd process carrying 48 received L24 stereo 1 ms streams into 16
# outputs (three inputs each) and sending 16 L24 streams, for 30 s (override
# with SECONDS_RUN). Prints the mixing thread's CPU share, its
# resynchronisations and its largest tick lateness.
# MODE=multicast (default): the 48 streams are multicast groups on one port,
# one shared socket, as on the beltpack's network; MODE=unicast: 48 ports,
# 48 sockets.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
run=${SECONDS_RUN:-30}
mode=${MODE:-multicast}
dir=$(mktemp -d /tmp/mixd-bench.XXXXXX)
conf=$dir/mixdbench.conf
{
  echo "GLB ifs:127.0.0.1"
  for i in $(seq 0 47); do
    if [ "$mode" = unicast ]; then
      echo "XPT mix:o$((i % 16)) src:127.0.0.1:$((22000 + i)) fmt:L24/48000/2 chn:-1 gain:-10 pdly:480"
    else
      echo "XPT mix:o$((i % 16)) src:239.193.0.$((i + 1)):22000 fmt:L24/48000/2 chn:-1 gain:-10 pdly:480"
    fi
  done
  for o in $(seq 0 15); do
    echo "SRC mix:o$o rtpa:127.0.0.1:$((22100 + o)) ifa:127.0.0.1:22099 ptime:1"
  done
} > "$conf"
# The codec stand-in of the test tree stands in for the sound card.
plugin=$build/tests/support/libasound_module_pcm_bpcodec.so
printf 'pcm_type.bpcodec { lib "%s" }\npcm.hw { @args [ CARD DEV SUBDEV ] @args.CARD { type string default "0" }\n @args.DEV { type integer default 0 } @args.SUBDEV { type integer default -1 } type bpcodec }\n' "$plugin" > "$dir/asound.conf"

ALSA_CONFIG_PATH=$dir/asound.conf "$build/bin/mixd" -f "$conf" -p - -J 0.004 > "$dir/mixd.log" 2>&1 &
mixd=$!
trap 'kill $mixd 2>/dev/null || true; kill $sender 2>/dev/null || true' EXIT
sleep 2
/usr/bin/python3 - "$run" "$mode" <<'PY' &
import socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
mcast = sys.argv[2] != "unicast"
if mcast:
    s.bind(("127.0.0.2", 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.2"))
dests = [("239.193.0.%d" % (i + 1), 22000) if mcast else ("127.0.0.1", 22000 + i) for i in range(48)]
payload = bytes([0x10, 0, 0]) * 96
rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
rx.bind(("127.0.0.1", 22100))  # output o0
rx.setblocking(False)
heard = 0
start = time.monotonic()
sent = 0
end = start + float(sys.argv[1]) + 2
while time.monotonic() < end:
    due = int((time.monotonic() - start) * 1000)
    while sent <= due:
        for i in range(48):
            s.sendto(struct.pack(">BBHII", 0x80, 96, sent & 0xFFFF, sent * 48, 1000 + i) + payload,
                     dests[i])
        sent += 1
    try:
        while True:
            heard += any(rx.recv(2000)[12:])
    except BlockingIOError:
        pass
    time.sleep(0.0005)
print("output o0: %d packets with sound, %d sent per stream" % (heard, sent))
PY
sender=$!
sleep 1
dsp=$(sed -n 's/.*(pid \([0-9]*\)).*/\1/p' /tmp/mixdbench.stat | head -1)
tck=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$dsp/stat"; }
r0=$(sed -n 's/^System time re-synchronizations *: *//p' /tmp/mixdbench.stat)
c0=$(cpu); t0=$(date +%s.%N)
sleep "$run"
c1=$(cpu); t1=$(date +%s.%N)
r1=$(sed -n 's/^System time re-synchronizations *: *//p' /tmp/mixdbench.stat)
wait $sender || true
kill -TERM $mixd; wait $mixd || true
trap - EXIT
jitter=$(sed -n 's/^jitter max \([0-9]*\)ns/\1/p' "$dir/mixd.log")
echo "mode: $mode"
awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v tck="$tck" -v r0="$r0" -v r1="$r1" -v j="$jitter" 'BEGIN {
  printf "mixing thread CPU: %.2f %% of one core over %.1f s\n", 100 * (c1 - c0) / tck / (t1 - t0), t1 - t0
  printf "time_resync during the run: %d\n", r1 - r0
  printf "largest tick lateness: %.3f ms\n", j / 1e6 }'
rm -rf "$dir"
