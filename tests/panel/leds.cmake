# LEDs, GPIO lines, microphone gain, time utilities and the "set" commands
# against a recording table of device operations and a hand-moved clock
# (unit); the real panelui on the simulated board with its LED timing, the
# set commands and the front-panel test mode (system).
foreach(name led_driver gpio_gain set_commands)
  bp_unit_test(panel_${name}_test
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/fake_clock.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/recording_devops.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/input_events.cpp
               LIBS panelcore)
endforeach()
bp_system_test(panel_leds COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/leds_test.py
               TIMEOUT 300)
bp_system_test(panel_testmode COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/testmode_test.py
               TIMEOUT 300)
