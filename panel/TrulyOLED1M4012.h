// Driver of the Truly 1M4012 OLED module (96 x 64, page-organised controller
// RAM) on two spidev chip selects: commands on /dev/spidev3.0, display RAM on
// /dev/spidev3.1. It implements DisplayController; all device access goes
// through fpDevops().
#pragma once

#include "DisplayController.h"

#include <cstdint>
#include <linux/spi/spidev.h>

struct TrulyOLED1M4012 {
    // The table and info record (96 x 64, pages of 8 rows, columns mirrored,
    // variant 0); channels closed, no contrast asked for.
    TrulyOLED1M4012();

    DisplayController dc; // first: the operations find the rest of the record from it
    int iCmdFd = -1;      // /dev/spidev3.0, -1 when closed
    int iDataFd = -1;     // /dev/spidev3.1, -1 when closed
    spi_ioc_transfer xfer_cmd = {};
    spi_ioc_transfer xfer_data = {};
    // Contrast asked for, -1 while none was; the power-up sequence sets 0x7F
    // and would otherwise override an earlier request.
    int iContrast = -1;
};
