# mixd moving audio between real GStreamer peers, the sound-card stand-in and
# itself; each case runs its own mixd on its own ports.
foreach(case l24 multicast opus local storm deadthread)
  bp_system_test(mixer_audio_${case}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/audio_system.py ${case}
    TIMEOUT 180)
endforeach()

# mixd against peers the cases above do not cover: identical lines across a
# reload, L16, Opus packet times, and a sender of our own that cuts PCM into
# packets of varying size or marks every Opus packet.
foreach(case identical l16 opus_ptime varsize marker)
  bp_system_test(mixer_peers_${case}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/engine_peers_system.py ${case}
    TIMEOUT 90)
endforeach()
