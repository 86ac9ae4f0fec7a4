# qdbmp: BMP reading and writing, against PIL-made fixtures and crafted headers.
bp_unit_test(qdbmp_test SOURCES qdbmp_test.cpp LIBS tessel_graphics)
