bp_benchmark(mixer_dsp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_dsp.cpp LIBS mixcore)
bp_benchmark(mixer_recv_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_recv.cpp LIBS mixcore)
bp_benchmark(mixer_echo_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_echo.cpp LIBS mixcore)
bp_benchmark(mixer_limcom_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_limcom.cpp LIBS mixcore)
