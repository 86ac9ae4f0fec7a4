# panelui: one OLED flush (packing, and packing plus the SPI transfers).
bp_benchmark(panel_flush SOURCES ${CMAKE_CURRENT_LIST_DIR}/panel_flush.cpp LIBS panelcore)
