# Readers of panel data files that come from outside: BMP images and shape files.
bp_fuzzer(fuzz_bmp_reader SOURCES bmp_reader.cpp LIBS tessel_graphics)
bp_fuzzer(fuzz_shape_reader SOURCES shape_reader.cpp LIBS tessel_graphics)
