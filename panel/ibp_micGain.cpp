#include "ibp_micGain.h"

#include "fp_devops.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>

namespace
{

const char *const GAIN_DEVICE = "/dev/spidev4.0";

int iCmdFd = -1;
const uint8_t uiMode = SPI_MODE_0;
const uint8_t uiBits = 16;
const uint32_t uiSpeed = 4000000;
const uint8_t uiCsChange = 0;
const uint16_t mcControlBits = 0;
spi_ioc_transfer xfer_cmd;

void closePort()
{
    if (iCmdFd >= 0)
        fpDevops()->close(fpDevops(), iCmdFd);
    iCmdFd = -1;
}

bool openPort()
{
    fp_devops *ops = fpDevops();
    // Close-on-exec: panelui runs fw_printenv and hands it none of its devices.
    iCmdFd = ops->open(ops, GAIN_DEVICE, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (iCmdFd < 0)
        return false;
    if (ops->spi_setup(ops, iCmdFd, uiMode, uiBits, uiSpeed) < 0) {
        closePort();
        return false;
    }
    std::memset(&xfer_cmd, 0, sizeof xfer_cmd);
    return true;
}

} // namespace

void ibp_micGain_init()
{
    closePort();
    openPort();
}

void ibp_micGain_setGain(int iGain)
{
    if (iCmdFd < 0 && !openPort())
        return;
    // With 16-bit words spidev sends the word as it lies in memory.
    const uint16_t word = static_cast<uint16_t>(mcControlBits | (iGain & 0x1F));
    xfer_cmd.tx_buf = reinterpret_cast<uintptr_t>(&word);
    xfer_cmd.len = sizeof word;
    xfer_cmd.cs_change = uiCsChange;
    if (fpDevops()->spi_message(fpDevops(), iCmdFd, &xfer_cmd) < 1)
        closePort();
}

void ibp_micGain_close()
{
    closePort();
}
