bp_fuzzer(mixer_cfgline_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_cfgline_fuzz.cpp LIBS mixcore)
