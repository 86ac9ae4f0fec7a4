# mixd moving audio between real GStreamer peers, the sound-card stand-in and
# itself; each case runs its own mixd on its own ports.
foreach(case l24 multicast opus local storm deadthread)
  bp_system_test(mixer_audio_${case}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/audio_system.py ${case}
    TIMEOUT 180)
endforeach()
