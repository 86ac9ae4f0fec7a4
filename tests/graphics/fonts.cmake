# Bitmap fonts: the built-in tables, glyph drawing and clipping, the Text
# drawable, ".fnt" files.
bp_unit_test(graphics_fonts SOURCES fonts_test.cpp LIBS tessel_graphics)
