bp_system_test(mixer_mixd_process
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/mixd_process_test.py
  TIMEOUT 180)
