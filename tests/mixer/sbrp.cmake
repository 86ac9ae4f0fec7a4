bp_unit_test(mixer_sbrp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sbrp_test.cpp LIBS mixcore)
