# Buttons and rotary encoders on evdev, against a FIFO stand-in for the devices.
bp_unit_test(fp_input_test SOURCES fp_input_test.cpp fake_evdev.cpp LIBS panelcore)
