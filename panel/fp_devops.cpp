#include "fp_devops.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

int linuxOpen(fp_devops *, const char *path, int flags)
{
    return open(path, flags);
}

void linuxClose(fp_devops *, int fd)
{
    close(fd);
}

ssize_t linuxRead(fp_devops *, int fd, void *buf, size_t len)
{
    return read(fd, buf, len);
}

ssize_t linuxWrite(fp_devops *, int fd, const void *buf, size_t len)
{
    return write(fd, buf, len);
}

int linuxRewind(fp_devops *, int fd)
{
    return lseek(fd, 0, SEEK_SET) < 0 ? -1 : 0;
}

int linuxSpiSetup(fp_devops *, int fd, uint8_t mode, uint8_t bits, uint32_t speed_hz)
{
    if (ioctl(fd, SPI_IOC_WR_MODE, &mode) < 0 || ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0 ||
        ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed_hz) < 0)
        return -1;
    return 0;
}

int linuxSpiMessage(fp_devops *, int fd, const spi_ioc_transfer *xfer)
{
    return ioctl(fd, SPI_IOC_MESSAGE(1), xfer);
}

int linuxKeyState(fp_devops *, int fd, unsigned char *bits, size_t len)
{
    return ioctl(fd, EVIOCGKEY(len), bits);
}

int linuxSysfsWrite(fp_devops *, const char *path, const char *text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const size_t len = strlen(text);
    const ssize_t n = write(fd, text, len);
    const int err = errno;
    close(fd);
    if (n != static_cast<ssize_t>(len)) {
        // A short write to an attribute is a refusal too.
        errno = n < 0 ? err : EIO;
        return -1;
    }
    return 0;
}

fp_devops *inForce = &fpDevopsLinux;

} // namespace

fp_devops fpDevopsLinux = {linuxOpen,       linuxClose,    linuxRead,
                           linuxWrite,      linuxRewind,   linuxSpiSetup,
                           linuxSpiMessage, linuxKeyState, linuxSysfsWrite};

fp_devops *fpDevops()
{
    return inForce;
}

fp_devops *fpDevopsInstall(fp_devops *ops)
{
    fp_devops *previous = inForce;
    inForce = ops != nullptr ? ops : &fpDevopsLinux;
    return previous;
}
