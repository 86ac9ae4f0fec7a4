# What mixd takes from outside: configuration lines and received RTP packets.
bp_fuzzer(mixer_cfgline_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_cfgline_fuzz.cpp LIBS mixcore)
bp_fuzzer(mixer_rtp_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_rtp.cpp LIBS mixcore)
