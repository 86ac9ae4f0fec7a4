# A private temporary folder for the unit tests that work with files.
add_library(test_scratch_dir STATIC ${CMAKE_CURRENT_SOURCE_DIR}/scratch_dir/scratch_dir.cpp)
target_include_directories(test_scratch_dir PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/scratch_dir)
