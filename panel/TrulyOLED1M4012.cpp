// Truly 1M4012 OLED on spidev. Every failed open, set-up or transfer closes the
// channel concerned; the next call that needs it opens it again, so a device
// that appears late is picked up without a restart.
#include "TrulyOLED1M4012.h"

#include "fp_devops.h"

#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>

namespace
{

const char *const CMD_DEVICE = "/dev/spidev3.0";
const char *const DATA_DEVICE = "/dev/spidev3.1";

int iCmdFd = -1;
int iDataFd = -1;
uint8_t uiMode = SPI_MODE_0;
uint8_t uiBits = 8;
uint32_t uiSpeed = 2500000;
const uint8_t uiCsChange = 0;
spi_ioc_transfer xfer_cmd;
spi_ioc_transfer xfer_data;

int m_displayType = 0;
uint8_t m_columnLow = 0x00;
uint8_t m_columnHi = 0x12;
// Contrast asked for through OLEDintf_dim, -1 while none was; the power-up
// sequence sets 0x7F and would otherwise override an earlier request.
int iContrast = -1;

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

void closeChannel(int &fd)
{
    if (fd >= 0)
        fpDevops()->close(fpDevops(), fd);
    fd = -1;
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

void closeChannels()
{
    closeChannel(iCmdFd);
    closeChannel(iDataFd);
}

bool openIfClosed(int &fd, const char *path, spi_ioc_transfer &xfer)
{
    if (fd < 0)
        fd = OLEDintf_openSpiPort(path, &xfer);
    return fd >= 0;
}

int sendContrast(int level)
{
    const uint8_t cmd[2] = {0x81, static_cast<uint8_t>(level)};
    return spiSend(iCmdFd, xfer_cmd, cmd, sizeof(cmd));
}

} // namespace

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

int OLEDintf_init()
{
    closeChannels();
    iCmdFd = OLEDintf_openSpiPort(CMD_DEVICE, &xfer_cmd);
    if (iCmdFd < 0)
        return -1;
    if (spiSend(iCmdFd, xfer_cmd, OLED1M4012_oled_setup, sizeof(OLED1M4012_oled_setup)) < 0)
        return -1;
    if (iContrast >= 0 && sendContrast(iContrast) < 0)
        return -1;
    // A data channel that fails here is opened again by the next frame.
    iDataFd = OLEDintf_openSpiPort(DATA_DEVICE, &xfer_data);
    return 0;
}

void OLEDintf_setDisplayType(int iDisplayType)
{
    m_displayType = iDisplayType == 1 ? 1 : 0;
    m_columnLow = m_displayType ? 0x0C : 0x00;
    m_columnHi = m_displayType ? 0x11 : 0x12;
}

void OLEDintf_dim(int dim)
{
    iContrast = dim & 0xFF;
    if (!openIfClosed(iCmdFd, CMD_DEVICE, xfer_cmd))
        return;
    sendContrast(iContrast);
}

void OLEDintf_write(uint16_t ctrl_m, uint8_t *fbData)
{
    (void)ctrl_m;
    if (!openIfClosed(iDataFd, DATA_DEVICE, xfer_data) ||
        !openIfClosed(iCmdFd, CMD_DEVICE, xfer_cmd))
        return;
    for (int p = 0; p < PanelGeometry::PAGES; p++) {
        const uint8_t address[3] = {static_cast<uint8_t>(0xB0 + p), m_columnLow, m_columnHi};
        const uint8_t *page = fbData + p * PanelGeometry::WIDTH;
        if (spiSend(iCmdFd, xfer_cmd, address, sizeof(address)) < 0 ||
            spiSend(iDataFd, xfer_data, page, PanelGeometry::WIDTH) < 0)
            return;
    }
}

void OLEDintf_close()
{
    closeChannels();
    iContrast = -1;
}
