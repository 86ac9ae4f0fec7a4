bp_unit_test(mixer_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_test.cpp ${CMAKE_CURRENT_LIST_DIR}/dsp_timing_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/paths_stats_test.cpp
  LIBS mixcore test_scratch_dir)
