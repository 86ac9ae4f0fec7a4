# Graphics lines on panelui's standard input against the OLED frames of the
# simulated board, compared with the expected images in golden/ (PBM).
bp_system_test(panel_screens COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/screens_test.py
               TIMEOUT 300)
