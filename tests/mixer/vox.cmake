# Voice activity: switch, gate and notification; and mixd with real peers.
bp_unit_test(mixer_vox_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vox_test.cpp ${CMAKE_CURRENT_LIST_DIR}/loopback_udp.cpp LIBS mixcore)
foreach(case vox vox_capture)
  bp_system_test(mixer_${case}_system
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/voice_echo_system.py ${case}
    TIMEOUT 120)
endforeach()
