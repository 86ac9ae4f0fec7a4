"""RTP packets as the test senders make them, and libopus through ctypes for
the senders that speak Opus and the checks that read Opus packets."""
import ctypes
import struct

import numpy as np

SSRC = 0x5EED1234
OPUS_APPLICATION_AUDIO = 2049
OPUS_SET_BITRATE = 4002


def rtp_packet(pt, seq, ts, payload, marker=False, ssrc=SSRC):
    return struct.pack(">BBHII", 0x80, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts & 0xFFFFFFFF,
                       ssrc) + payload


class Opus:
    """libopus: encoders for a sender, and the duration a packet says it holds."""

    def __init__(self):
        self.lib = ctypes.CDLL("libopus.so.0")
        self.lib.opus_encoder_create.restype = ctypes.c_void_p
        self.lib.opus_encoder_create.argtypes = [ctypes.c_int32, ctypes.c_int, ctypes.c_int,
                                                 ctypes.POINTER(ctypes.c_int)]
        self.lib.opus_encode_float.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_int,
                                               ctypes.c_char_p, ctypes.c_int32]
        self.lib.opus_encoder_ctl.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int32]
        self.lib.opus_encoder_destroy.argtypes = [ctypes.c_void_p]
        self.lib.opus_packet_get_nb_samples.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32]

    def encoder(self, channels=1, bitrate=None):
        """A 48 kHz encoder for general audio; its own bit rate unless one is given."""
        err = ctypes.c_int(0)
        enc = self.lib.opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, ctypes.byref(err))
        if not enc or err.value != 0:
            raise RuntimeError("opus_encoder_create failed: %d" % err.value)
        if bitrate is not None:
            self.lib.opus_encoder_ctl(enc, OPUS_SET_BITRATE, bitrate)
        return enc

    def encode(self, enc, pcm):
        """One packet of the float samples `pcm` (a whole Opus frame)."""
        buf = ctypes.create_string_buffer(1500)
        a = np.ascontiguousarray(pcm, dtype=np.float32)
        n = self.lib.opus_encode_float(enc, a.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), len(a), buf, 1500)
        if n <= 0:
            raise RuntimeError("opus_encode_float failed: %d" % n)
        return buf.raw[:n]

    def destroy(self, enc):
        self.lib.opus_encoder_destroy(enc)

    def nb_samples(self, packet):
        return self.lib.opus_packet_get_nb_samples(packet, len(packet), 48000)
