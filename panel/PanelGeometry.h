// The front panel's one screen: a monochrome OLED of 96 x 64 pixels whose
// controller takes a frame as pages of 8 rows, one byte per column and page.
// Every module that sizes a display, a buffer or a frame takes it from here.
#pragma once

struct PanelGeometry {
    static constexpr int WIDTH = 96;
    static constexpr int HEIGHT = 64;
    static constexpr int PAGE_ROWS = 8; // one bit of a frame byte per row
    static constexpr int PAGES = HEIGHT / PAGE_ROWS;
    static constexpr int FRAME_BYTES = WIDTH * PAGES;
};
