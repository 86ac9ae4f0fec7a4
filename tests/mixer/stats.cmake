# The statistics report: its text, and how its file is replaced.
bp_unit_test(mixer_stats_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stats_text_test.cpp ${CMAKE_CURRENT_LIST_DIR}/stats_file_test.cpp
  LIBS mixcore)
