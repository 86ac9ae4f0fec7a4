# The TrueType text renderer: layout on a synthetic ".font" font, blend modes
# against a scalar reference, DejaVu faces against FreeType's own metrics.
bp_unit_test(graphics_gui_fnt SOURCES gui_fnt_test.cpp LIBS tessel_graphics)
