# The OLED driver and frame packing on the simulated board (root): a probe
# program drives them step by step.
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(panel_oled_probe ${CMAKE_CURRENT_LIST_DIR}/oled_probe.cpp)
  target_link_libraries(panel_oled_probe PRIVATE panelcore)
  set_target_properties(panel_oled_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
bp_system_test(panel_oled COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/oled_test.py)
