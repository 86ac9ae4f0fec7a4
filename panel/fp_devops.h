// The panel's devices seen through one table of operations: every open,
// close, read, write and request that the OLED, button, encoder, LED and GPIO
// drivers make goes through the table in force, so a test can put a recording
// table behind them and see their bytes without the devices (or root). The
// production table, fpDevopsLinux, makes the system calls themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct spi_ioc_transfer;

struct fp_devops {
    // open(2) with the driver's flags; the descriptor, or -1 with errno set.
    int (*open)(fp_devops *ops, const char *path, int flags);
    void (*close)(fp_devops *ops, int fd);
    // read(2) and write(2): the byte count, or -1 with errno set.
    ssize_t (*read)(fp_devops *ops, int fd, void *buf, size_t len);
    ssize_t (*write)(fp_devops *ops, int fd, const void *buf, size_t len);
    // Back to the start of the file, so the next read of a sysfs attribute
    // reads its current value again. 0, or -1 with errno set.
    int (*rewind)(fp_devops *ops, int fd);
    // spidev set-up: SPI mode, bits per word and maximum clock in Hz, in that
    // order, stopping at the first refusal. 0, or -1 with errno set.
    int (*spi_setup)(fp_devops *ops, int fd, uint8_t mode, uint8_t bits, uint32_t speed_hz);
    // One SPI_IOC_MESSAGE(1) of xfer (its tx_buf and len carry the bytes);
    // the result of the request: fewer than 1 is a failed transfer.
    int (*spi_message)(fp_devops *ops, int fd, const spi_ioc_transfer *xfer);
    // evdev EVIOCGKEY: the key-state bitmap (bit n = key code n down) into
    // len bytes of bits. The result of the request, -1 with errno set.
    int (*key_state)(fp_devops *ops, int fd, unsigned char *bits, size_t len);
    // Writes text to the sysfs attribute at path in one write (opened
    // write-only, closed again). 0, or -1 with errno set.
    int (*sysfs_write)(fp_devops *ops, const char *path, const char *text);
};

// The real devices.
extern fp_devops fpDevopsLinux;

// The table in force; fpDevopsLinux unless a test installed another.
fp_devops *fpDevops();

// Puts ops in force (nullptr: the real devices again); returns the table that
// was in force.
fp_devops *fpDevopsInstall(fp_devops *ops);
