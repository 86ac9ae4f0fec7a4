# Drawing, image and shape commands: messages, caches, and frames compared with
# the expected images in golden/ (PPM; a failing case writes what it drew next
# to the test program, under golden-actual/).
bp_unit_test(graphics_draw_commands
  SOURCES draw_commands_test.cpp golden_frames_test.cpp command_harness.cpp
  LIBS tessel_graphics)
