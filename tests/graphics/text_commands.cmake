# Text commands: messages, placement of bitmap text, the font cache, and
# TrueType text through ufont and utext (DejaVu faces of fonts-dejavu-core).
bp_unit_test(graphics_text_commands SOURCES text_commands_test.cpp command_harness.cpp
             LIBS tessel_graphics)
