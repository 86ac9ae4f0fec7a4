#include "la_gpio.h"

#include "fp_devops.h"

#include <cstdio>
#include <fcntl.h>

namespace
{

const char *const GPIO_CLASS = "/sys/class/gpio";

int writeNumber(const char *attribute, int iGpioNum)
{
    char path[64], text[16];
    snprintf(path, sizeof path, "%s/%s", GPIO_CLASS, attribute);
    snprintf(text, sizeof text, "%d", iGpioNum);
    return fpDevops()->sysfs_write(fpDevops(), path, text);
}

const char *directionText(int iDirection)
{
    switch (iDirection) {
    case 1:
        return "low";
    case 2:
        return "high";
    default:
        return "in";
    }
}

} // namespace

int lagp_openGpio(int iGpioNum, int iDirection)
{
    fp_devops *ops = fpDevops();
    if (writeNumber("export", iGpioNum) < 0)
        return -1;
    char path[64];
    snprintf(path, sizeof path, "%s/gpio%d/direction", GPIO_CLASS, iGpioNum);
    if (ops->sysfs_write(ops, path, directionText(iDirection)) < 0) {
        writeNumber("unexport", iGpioNum);
        return -1;
    }
    snprintf(path, sizeof path, "%s/gpio%d/value", GPIO_CLASS, iGpioNum);
    // Close-on-exec: panelui runs fw_printenv and hands it none of its devices.
    const int fd = ops->open(ops, path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        writeNumber("unexport", iGpioNum);
    return fd;
}

void lagp_closeGpio(int iGpioNum, int iGpioFd)
{
    if (iGpioFd >= 0)
        fpDevops()->close(fpDevops(), iGpioFd);
    writeNumber("unexport", iGpioNum);
}

int lagp_readGpio(int iGpioFd)
{
    fp_devops *ops = fpDevops();
    char c = '0';
    if (ops->rewind(ops, iGpioFd) < 0 || ops->read(ops, iGpioFd, &c, 1) < 0)
        return -1;
    return c == '0' ? 0 : 1;
}

int lagp_writeGpio(int iGpioFd, int iValue)
{
    const char c = iValue ? '1' : '0';
    return fpDevops()->write(fpDevops(), iGpioFd, &c, 1) < 1 ? -1 : 0;
}
