# Readers of the font files that come from outside: ".fnt" bitmap fonts and
# ".font" coverage fonts. Run, for example:
#   build-fuzz/fuzz/fuzz_fnt_reader -max_len=4096 -runs=1000000
bp_fuzzer(fuzz_fnt_reader SOURCES fnt_reader.cpp LIBS tessel_graphics)
bp_fuzzer(fuzz_font_file_reader SOURCES font_file_reader.cpp LIBS tessel_graphics)
