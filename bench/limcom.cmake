bp_benchmark(mixer_limcom_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_limcom.cpp LIBS mixcore)
