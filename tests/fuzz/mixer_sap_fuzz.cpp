// Announcements heard from the network: SAP headers, payload types, SDP text
// through libosip2's parser, and the listener's directory (new, changed,
// deleted, timed out, refused). The input is a run of packets, each prefixed
// by its length (two bytes, big-endian), heard one second apart by one
// directory; each packet's bytes are also read as a bare description.
#include "sap_listen.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sap_directory dir;
    long long now = 0;
    while (size >= 2) {
        size_t len = static_cast<size_t>(data[0] << 8 | data[1]);
        data += 2;
        size -= 2;
        if (len > size)
            len = size;
        sap_directory_take(dir, data, len, now);
        sdp_summary s;
        sdp_read(reinterpret_cast<const char *>(data), len, &s);
        sdp_read_deletion(reinterpret_cast<const char *>(data), len, &s);
        data += len;
        size -= len;
        now += 1000;
    }
    sap_directory_expire(dir, now + SAP_TIMEOUT_MIN_MS);
    sap_directory_expire(dir, now + 1000 * SAP_PERIOD_UNKNOWN_MS);
    return 0;
}
