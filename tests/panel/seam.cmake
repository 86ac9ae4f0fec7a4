# The panel's drivers against a recording table of device operations (no root,
# no devices): the OLED's SPI traffic, the decoding of evdev input into OnFpKey
# lines, and the production table's sysfs write on a plain file.
bp_unit_test(panel_oled_driver_test
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/oled_driver_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/recording_devops.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/input_events.cpp
             LIBS panelcore)
bp_unit_test(panel_input_decoding_test
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_decoding_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/recording_devops.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/input_events.cpp
             LIBS panelcore)
bp_unit_test(panel_devops_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/devops_test.cpp LIBS panelcore)
