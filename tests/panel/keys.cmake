# Buttons and rotary encoders: the evdev drivers against a FIFO stand-in for the
# devices (unit), and panelui's OnFpKey lines on the simulated board (system).
bp_unit_test(fp_keys_test SOURCES fp_keys_test.cpp fake_evdev.cpp input_events.cpp LIBS panelcore)
bp_system_test(panel_keys COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/keys_test.py
               TIMEOUT 300)
