# panelui's pipe protocol with the real program on the simulated board (root).
bp_system_test(panel_protocol COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/protocol_test.py
               TIMEOUT 300)
