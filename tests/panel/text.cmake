# Text on the real panelui and the simulated board: bitmap text against the
# golden PNG images, TrueType text against FreeType's own picture of it
# (ft_probe, a host tool of this test).
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(ft_probe ft_probe.cpp)
  target_link_libraries(ft_probe PRIVATE PkgConfig::FREETYPE)
  target_include_directories(ft_probe PRIVATE ${BP_SOURCE_DIR}/panel) # PanelGeometry.h
  set_target_properties(ft_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
bp_system_test(panel_text COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/text_test.py
               TIMEOUT 300)
