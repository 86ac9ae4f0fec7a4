# Drawables: rectangles, lines, shapes and bitmaps drawn into small buffers,
# shape files loaded and saved.
bp_unit_test(drawables_test SOURCES drawables_test.cpp LIBS tessel_graphics)
