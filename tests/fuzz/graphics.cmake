# processCommand against arbitrary command lines. Run, for example:
#   build-fuzz/fuzz/fuzz_graphics_command -dict=tests/fuzz/graphics.dict \
#     -max_len=512 -runs=1000000 tests/fuzz/graphics_corpus
bp_fuzzer(fuzz_graphics_command SOURCES graphics_command.cpp LIBS graphics_test_hardware)

# Readers of the data files panelui loads from outside: BMP images and shape files.
bp_fuzzer(fuzz_bmp_reader SOURCES bmp_reader.cpp LIBS tessel_graphics)
bp_fuzzer(fuzz_shape_reader SOURCES shape_reader.cpp LIBS tessel_graphics)

# Readers of the font files: ".fnt" bitmap fonts and ".font" coverage fonts.
bp_fuzzer(fuzz_fnt_reader SOURCES fnt_reader.cpp LIBS tessel_graphics)
bp_fuzzer(fuzz_font_file_reader SOURCES font_file_reader.cpp LIBS tessel_graphics)
