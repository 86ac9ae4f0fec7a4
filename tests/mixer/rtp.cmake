bp_unit_test(mixer_rtp_recv_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_recv_test.cpp LIBS mixcore)
bp_unit_test(mixer_mix_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mix_test.cpp ${CMAKE_CURRENT_LIST_DIR}/loopback_udp.cpp LIBS mixcore)
# The running-reader case needs clone(CLONE_VM), which qemu-user lacks: it
# runs apart, so only it shows as skipped on the target.
bp_unit_test(mixer_xpt_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xpt_test.cpp LIBS mixcore
             APART XptTest.ChangesUnderARunningReader)
