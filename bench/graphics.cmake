bp_benchmark(bench_graphics_commands SOURCES graphics_commands.cpp LIBS graphics_test_hardware)

# Drawables on the 96 x 64 panel display: what a command costs, and that end
# points far outside the screen cost no more than the visible part.
bp_benchmark(bench_drawables SOURCES drawables.cpp LIBS tessel_graphics)

# Text: a bitmap-font line, TrueType text from the glyph cache and without it.
bp_benchmark(bench_text SOURCES text.cpp LIBS tessel_graphics)
