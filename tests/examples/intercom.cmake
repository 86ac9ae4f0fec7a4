# The intercom example end to end: three beltpacks in a party line and one
# outside it, each with mixd, the sound card stand-in and panelui on a
# simulated board, in network namespaces of the run. Skipped (77) without
# root, /dev/fuse or espeak-ng.
bp_system_test(intercom_network
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/intercom_test.py
  TIMEOUT 120)
if(NOT CMAKE_CROSSCOMPILING)
  set_tests_properties(intercom_network PROPERTIES SKIP_RETURN_CODE 77)
endif()
