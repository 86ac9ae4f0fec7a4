# The echo-canceller kit on SpeexDSP and mixd's binding to it.
bp_unit_test(mixer_eaec_kit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/eaec_kit_test.cpp LIBS mixcore)
bp_unit_test(mixer_eaec_alloc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/eaec_alloc_test.cpp LIBS mixcore)
