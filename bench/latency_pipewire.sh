# The PipeWire relay of bench/latency.sh (sourced by it): a private headless
# daemon at quantum 48, module-rtp-source feeding module-rtp-sink. Debian's
# 0.3.65 learns its source stream only from a SAP announcement, which is sent
# here while the relay runs; with no session manager, the bench gives the two
# streams their ports and links them itself (pw-cli and pw-link, which need
# module-access).
pipewire_missing=
pipewire_ready() {
    command -v pipewire > /dev/null || "$here/scripts/install-deps" bench-latency || true
    command -v pipewire > /dev/null || { pipewire_missing="pipewire is not installable"; return 1; }
}

# The source's sess.latency.msec: 1 unless PW_SESS_LATENCY gives another
# ("default": none, PipeWire's own 100 ms; bench/network-impairment.sh runs both).
pw_source_latency() {
    local ms=${PW_SESS_LATENCY:-1}
    [ "$ms" = default ] || echo "sess.latency.msec = $ms"
}

# A private daemon's configuration with the given modules ($1) after the ones
# every daemon here needs (tests/support/pipewire/daemon_conf.py); its clock
# at quantum 48, or PipeWire's own where PW_QUANTUM=default.
pipewire_daemon_conf() {
    printf '%s\n' "$1" | python3 "$here/tests/support/pipewire/daemon_conf.py" "${PW_QUANTUM:-48}"
}

pipewire_conf() {
    pipewire_daemon_conf "    { name = libpipewire-module-rtp-sink
        args = {
            source.ip = 127.0.0.1 destination.ip = 127.0.0.1 destination.port = $out_port
            sap.port = $((in_port + 3)) net.loop = true
            sess.min-ptime = 1 sess.max-ptime = 1
            audio.format = S24BE audio.rate = 48000 audio.channels = 1 audio.position = [ MONO ]
            stream.props = { node.name = bench-rtp-sink }
        } }
    { name = libpipewire-module-rtp-source
        args = { sap.ip = 224.0.0.56 sap.port = $sap_port local.ifname = lo $(pw_source_latency) } }"
}

# Announces the bench's stream (session "bench") once a second, for ever.
sap_announcer() {
    exec python3 - "$in_port" "$sap_port" <<'PY'
import socket, struct, sys, time
port, sap_port = int(sys.argv[1]), int(sys.argv[2])
sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=bench\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio %d RTP/AVP 96\r\na=rtpmap:96 L24/48000/1\r\na=ptime:1\r\n" % port)
packet = struct.pack("!BBH4s", 0x20, 0, 0x1234, socket.inet_aton("127.0.0.1")) + b"application/sdp\0" + sdp.encode()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
while True:
    s.sendto(packet, ("224.0.0.56", sap_port))
    time.sleep(1)
PY
}

pw_port_config() {  # node id, direction
    pw-cli set-param "$1" PortConfig "{ \"direction\": \"$2\", \"mode\": \"dsp\", \"format\": { \"mediaType\": \"audio\", \"mediaSubtype\": \"raw\", \"format\": \"F32P\", \"rate\": 48000, \"channels\": 1, \"position\": [ \"MONO\" ] } }" > /dev/null
}

pw_node_id() {  # node name
    pw-cli ls Node | awk -v want="node.name = \"$1\"" '/^\tid /{id=$2} index($0, want){sub(",", "", id); print id}'
}

start_pipewire() {
    sap_port=$((in_port + 4))
    export PIPEWIRE_RUNTIME_DIR=$dir/pw XDG_RUNTIME_DIR=$dir/pw
    rm -rf "$dir/pw" && mkdir -p "$dir/pw"
    pipewire_conf > "$dir/pw/relay.conf"
    pipewire -c "$dir/pw/relay.conf" > "$dir/pipewire.log" 2>&1 &
    relay=$!
    sap_announcer &
    helper=$!
    local source= sink= tries=0
    while [ -z "$source" ] || [ -z "$sink" ]; do
        [ $((tries += 1)) -le 100 ] || { echo "pipewire: the relay's streams did not appear" >&2; return 1; }
        sleep 0.1
        sink=$(pw_node_id bench-rtp-sink 2>/dev/null || true)
        source=$(pw_node_id bench 2>/dev/null || true)
    done
    pw_port_config "$sink" Input
    pw_port_config "$source" Output
    tries=0
    until pw-link bench:output_MONO bench-rtp-sink:input_MONO 2> /dev/null; do
        [ $((tries += 1)) -le 50 ] || { echo "pipewire: cannot link the relay" >&2; return 1; }
        sleep 0.1
    done
}
