bp_fuzzer(mixer_rtp_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_rtp.cpp LIBS mixcore)
