// A display controller as the panel sees it: an info record and a table of
// operations, after u8g2's u8x8_display_info_t and display callbacks. The
// layers above the driver know nothing else of it: IntercomBeltpack packs
// pixels into frames by the info record's page layout, HardwareIO sends the
// frames through `write`, fp_display sets the variant and the contrast, and
// the program sizes its display and announces it by `width` and `height`.
//
// An implementation embeds this record first in its own record (its channels,
// the contrast asked for) and fills in the info and the operations, as
// linuxptp's servos embed theirs; TrulyOLED1M4012 is the one this panel has
// (see docs/extending.md for adding another).
#pragma once

#include <cstdint>

struct DisplayInfo {
    const char *name; // the controller and module, for logs
    int width;        // pixels on the glass
    int height;
    // Page layout of a frame: pages of pageRows rows from the top (height is
    // a whole number of pages), each page one byte per column, bit k the
    // pixel in row pageRows * page + k. With mirroredColumns byte 0 of a page
    // is the rightmost column, else the leftmost.
    int pageRows;
    bool mirroredColumns;
    // Panel variant (the display window in the controller's RAM) as the boot
    // environment names it; what a value means is the controller's business.
    // Changing it sends nothing: the next frame is written into its window.
    int variant;
};

// Pages of a frame and bytes of a frame.
inline int displayPages(const DisplayInfo &info)
{
    return info.height / info.pageRows;
}
inline int displayFrameBytes(const DisplayInfo &info)
{
    return info.width * displayPages(info);
}

// Operations report nothing but the success of a set-up: a failed open or
// transfer closes the channel concerned, and the next operation that needs it
// opens it again, so a device that appears late is picked up without a restart.
struct DisplayController {
    DisplayInfo info;
    // Opens the device afresh and sends the power-up sequence, then the
    // contrast last asked for (if any). 0 once the controller has taken the
    // sequence, -1 otherwise. HardwareIO runs it before the first frame and
    // again before each frame until it succeeds.
    int (*setup)(DisplayController *dc);
    // Sends one whole frame: displayFrameBytes bytes in the page layout of
    // info, into the display window of info.variant.
    void (*write)(DisplayController *dc, const uint8_t *frame);
    // Contrast level: sent at once (opening the device if need be) and
    // remembered for later set-ups.
    void (*contrast)(DisplayController *dc, int level);
    // The controller has been through a reset (its reset line went low and
    // high again): sends what it needs to work again as before (the picture
    // is the caller's). 0 once it has taken it, -1 otherwise (HardwareIO then
    // sets it up before the next frame).
    int (*reset)(DisplayController *dc);
    // Closes the device and forgets the contrast asked for: back to the state
    // at start (the variant stays).
    void (*close)(DisplayController *dc);
};
