# Voice activity: switch, gate and notification.
bp_unit_test(mixer_vox_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vox_test.cpp LIBS mixcore)
