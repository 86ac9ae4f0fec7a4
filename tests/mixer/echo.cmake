# The echo-canceller kit on SpeexDSP and mixd's binding to it.
bp_unit_test(mixer_eaec_kit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/eaec_kit_test.cpp LIBS mixcore)
bp_unit_test(mixer_eaec_alloc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/eaec_alloc_test.cpp LIBS mixcore)
# The binding against a stand-in kit defined in the test itself, so the
# library's kit module is not linked in.
bp_unit_test(mixer_echo_canceller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/echo_canceller_test.cpp
             LIBS mixcore)
bp_system_test(mixer_echo_system
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/voice_echo_system.py echo
  TIMEOUT 120)
