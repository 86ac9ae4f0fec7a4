// Truly 1M4012 OLED on spidev. Every failed open, set-up or transfer closes the
// channel concerned; the next call that needs it opens it again, so a device
// that appears late is picked up without a restart.
#include "TrulyOLED1M4012.h"

#include "fp_devops.h"

#include <cstddef>
#include <cstring>
#include <fcntl.h>

namespace
{

const char *const CMD_DEVICE = "/dev/spidev3.0";
const char *const DATA_DEVICE = "/dev/spidev3.1";

const uint8_t uiMode = SPI_MODE_0;
const uint8_t uiBits = 8;
const uint32_t uiSpeed = 2500000;
const uint8_t uiCsChange = 0;

const uint8_t OLED1M4012_oled_setup[26] = {
    0xAE,       // display off
    0x00,       // lower column address nibble 0
    0x12,       // higher column address nibble 2
    0x40,       // display start line 0
    0x81, 0x7F, // contrast
    0xA1,       // segment re-map: column 127 on segment 0
    0xA4,       // display follows RAM
    0xA6,       // not inverted
    0xA8, 0x3F, // multiplex ratio 64
    0xAD, 0x8A, // DC-DC control
    0xB0,       // page 0
    0xC0,       // COM scan direction normal
    0xD3, 0x00, // display offset 0
    0xD5, 0xF0, // clock divide ratio / oscillator frequency
    0xD9, 0xF1, // pre-charge period
    0xDA, 0x12, // COM pins configuration
    0xDB, 0x34, // VCOM deselect level
    0xAF,       // display on
};

// Column address bytes of the display window, by panel variant: variant 1
// from RAM column 28, every other from column 32.
struct ColumnWindow {
    uint8_t low, high;
};
ColumnWindow columnWindow(int variant)
{
    return variant == 1 ? ColumnWindow{0x0C, 0x11} : ColumnWindow{0x00, 0x12};
}

TrulyOLED1M4012 *of(DisplayController *dc)
{
    static_assert(offsetof(TrulyOLED1M4012, dc) == 0, "the table comes first");
    return reinterpret_cast<TrulyOLED1M4012 *>(dc);
}

void closeChannel(int &fd)
{
    if (fd >= 0)
        fpDevops()->close(fpDevops(), fd);
    fd = -1;
}

void closeChannels(TrulyOLED1M4012 *oled)
{
    closeChannel(oled->iCmdFd);
    closeChannel(oled->iDataFd);
}

// One transfer of len bytes; a failure closes the channel.
int spiSend(int &fd, spi_ioc_transfer &xfer, const uint8_t *buf, uint32_t len)
{
    xfer.tx_buf = reinterpret_cast<uintptr_t>(buf);
    xfer.len = len;
    xfer.cs_change = uiCsChange;
    if (fpDevops()->spi_message(fpDevops(), fd, &xfer) < 1) {
        closeChannel(fd);
        return -1;
    }
    return 0;
}

// Opens a channel read-write and non-blocking and sets SPI mode, word size and
// speed; clears xfer. Returns the descriptor, or -1.
int OLEDintf_openSpiPort(const char *strFileName, spi_ioc_transfer *xfer)
{
    // Close-on-exec: the panel runs fw_printenv and must not hand it its devices.
    fp_devops *ops = fpDevops();
    int fd = ops->open(ops, strFileName, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (ops->spi_setup(ops, fd, uiMode, uiBits, uiSpeed) < 0) {
        ops->close(ops, fd);
        return -1;
    }
    std::memset(xfer, 0, sizeof(*xfer));
    return fd;
}

bool openIfClosed(int &fd, const char *path, spi_ioc_transfer &xfer)
{
    if (fd < 0)
        fd = OLEDintf_openSpiPort(path, &xfer);
    return fd >= 0;
}

int sendContrast(TrulyOLED1M4012 *oled)
{
    const uint8_t cmd[2] = {0x81, static_cast<uint8_t>(oled->iContrast)};
    return spiSend(oled->iCmdFd, oled->xfer_cmd, cmd, sizeof(cmd));
}

int OLEDintf_init(DisplayController *dc)
{
    TrulyOLED1M4012 *oled = of(dc);
    closeChannels(oled);
    oled->iCmdFd = OLEDintf_openSpiPort(CMD_DEVICE, &oled->xfer_cmd);
    if (oled->iCmdFd < 0)
        return -1;
    if (spiSend(oled->iCmdFd, oled->xfer_cmd, OLED1M4012_oled_setup,
                sizeof(OLED1M4012_oled_setup)) < 0)
        return -1;
    if (oled->iContrast >= 0 && sendContrast(oled) < 0)
        return -1;
    // A data channel that fails here is opened again by the next frame.
    oled->iDataFd = OLEDintf_openSpiPort(DATA_DEVICE, &oled->xfer_data);
    return 0;
}

void OLEDintf_write(DisplayController *dc, const uint8_t *fbData)
{
    TrulyOLED1M4012 *oled = of(dc);
    if (!openIfClosed(oled->iDataFd, DATA_DEVICE, oled->xfer_data) ||
        !openIfClosed(oled->iCmdFd, CMD_DEVICE, oled->xfer_cmd))
        return;
    const ColumnWindow window = columnWindow(dc->info.variant);
    const int pages = displayPages(dc->info);
    const uint32_t pageBytes = static_cast<uint32_t>(dc->info.width);
    for (int p = 0; p < pages; p++) {
        const uint8_t address[3] = {static_cast<uint8_t>(0xB0 + p), window.low, window.high};
        const uint8_t *page = fbData + p * pageBytes;
        if (spiSend(oled->iCmdFd, oled->xfer_cmd, address, sizeof(address)) < 0 ||
            spiSend(oled->iDataFd, oled->xfer_data, page, pageBytes) < 0)
            return;
    }
}

void OLEDintf_dim(DisplayController *dc, int dim)
{
    TrulyOLED1M4012 *oled = of(dc);
    oled->iContrast = dim & 0xFF;
    if (openIfClosed(oled->iCmdFd, CMD_DEVICE, oled->xfer_cmd))
        sendContrast(oled);
}

void OLEDintf_close(DisplayController *dc)
{
    TrulyOLED1M4012 *oled = of(dc);
    closeChannels(oled);
    oled->iContrast = -1;
}

} // namespace

TrulyOLED1M4012::TrulyOLED1M4012()
    : dc{{"Truly 1M4012", 96, 64, 8, true, 0},
         OLEDintf_init,
         OLEDintf_write,
         OLEDintf_dim,
         OLEDintf_init, // a reset loses all the set-up sent, so all of it goes again
         OLEDintf_close}
{
}
