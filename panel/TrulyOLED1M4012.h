// Driver of the Truly 1M4012 OLED module (96 x 64, page-organised controller
// RAM) on two spidev chip selects: commands on /dev/spidev3.0, display RAM on
// /dev/spidev3.1. Frames come in the controller's page format (8 pages of 96
// bytes, see HardwareIO.h). All device access goes through fpDevops().
#pragma once

#include "PanelGeometry.h"

#include <cstdint>

struct spi_ioc_transfer;

// Opens a channel read-write and non-blocking and sets SPI mode, word size and
// speed; clears xfer. Returns the descriptor, or -1.
int OLEDintf_openSpiPort(const char *strFileName, spi_ioc_transfer *xfer);

// (Re)opens the channels and sends the power-up sequence, then the contrast
// last asked for with OLEDintf_dim (if any). Returns 0 once the controller has
// received the sequence, -1 otherwise (the caller tries again on a later frame).
int OLEDintf_init();

// 1 selects panel variant 1 (display window from RAM column 28), anything else
// variant 0 (from column 32). Nothing is sent.
void OLEDintf_setDisplayType(int iDisplayType);

// Contrast: sends 0x81 and the low byte of dim; remembered for OLEDintf_init.
void OLEDintf_dim(int dim);

// Sends a 768-byte frame page by page; ctrl_m is not used.
void OLEDintf_write(uint16_t ctrl_m, uint8_t *fbData);

// Closes both channels and forgets the contrast asked for: the driver is back
// in its state at start (the panel variant stays).
void OLEDintf_close();
