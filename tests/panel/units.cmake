# Unit tests of panel/: frame packing, the input line reader, the display type,
# the numbers of "a:" lines.
bp_unit_test(panel_frame_packing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_packing_test.cpp
             LIBS panelcore)
bp_unit_test(panel_input_reader_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_reader_test.cpp
             LIBS panelcore)
bp_unit_test(panel_display_type_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_type_test.cpp
             LIBS panelcore)
bp_unit_test(panel_set_numbers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/set_numbers_test.cpp
             LIBS panelcore)
