# The simulated board (see docs/board-standin.md): boardfs serves the panel's
# spidev, evdev, LED and GPIO files through FUSE; board-ns binds them onto
# /dev and /sys/class of a private mount namespace; boardsim.py drives both
# from the tests and the demo. Host only (needs root for the namespace).
if(NOT CMAKE_CROSSCOMPILING)
  pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
  add_executable(boardfs ${CMAKE_CURRENT_SOURCE_DIR}/board/boardfs.c)
  target_link_libraries(boardfs PRIVATE PkgConfig::FUSE3)
  set_target_properties(boardfs PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
bp_system_test(board_standin COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/board_test.py)
