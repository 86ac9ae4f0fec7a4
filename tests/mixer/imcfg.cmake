bp_unit_test(mixer_imcfg_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/imcfg_test.cpp LIBS mixcore)
