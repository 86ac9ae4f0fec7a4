// The steps of gui_fnt that its tests and fuzzers drive on their own.
#pragma once

#include "gui_fnt.h"

// The file font reader behind Fnt_LoadFont, for a path of the caller's.
font_t *fnt_load_file_font(const char *path, const char *name);

// The next character of UTF-8 text, advancing *p past it; 0 at the end. A
// byte that cannot start a character reads as '?'.
unsigned fnt_next_char(const char **p);

// One pixel blended with coverage a: into a normal image (colour bytes move
// towards the colour, alpha kept), into a premultiplied image, and the
// coverage-only form (alpha byte += a, saturating).
dword fnt_blend_normal(dword pixel, dword color, unsigned a);
dword fnt_blend_premultiplied(dword pixel, dword color, unsigned a);
dword fnt_blend_coverage(dword pixel, unsigned a);
