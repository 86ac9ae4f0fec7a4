# The panel's drivers against a recording table of device operations (no root,
# no devices): the OLED's SPI traffic, the decoding of evdev input into OnFpKey
# lines, and the production table's sysfs write on a plain file.
foreach(name oled_driver input_decoding)
  bp_unit_test(panel_${name}_test
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/recording_devops.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/input_events.cpp
               LIBS panelcore)
endforeach()
bp_unit_test(panel_devops_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/devops_test.cpp LIBS panelcore)
