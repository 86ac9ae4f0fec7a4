# A stand-in for the panel hardware as the graphics interpreter sees it.
add_library(graphics_test_hardware INTERFACE)
target_include_directories(graphics_test_hardware INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/graphics_hardware)
target_link_libraries(graphics_test_hardware INTERFACE tessel_graphics)
