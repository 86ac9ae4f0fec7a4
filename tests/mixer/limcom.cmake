# Limiter-compressor models: golden tables of the reference script, and a
# check that the committed tables are what the script prints.
bp_unit_test(mixer_limcom_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/limcom_test.cpp ${CMAKE_CURRENT_LIST_DIR}/limcom_tick_test.cpp
  LIBS mixcore)
bp_system_test(mixer_limcom_golden_current
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/limcom_reference.py
          --check ${CMAKE_CURRENT_LIST_DIR}/limcom_golden.inc
  TIMEOUT 120)
# The daemon's limiters against the reference model, sample for sample.
bp_system_test(mixer_limcom_system
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/limcom_system.py
  TIMEOUT 120)
