// The production table of device operations on plain files (no devices, no
// root): sysfs writes, and device requests refused by what is not a device.
#include "fp_devops.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/spi/spidev.h>
#include <string>
#include <unistd.h>

namespace
{

// A plain file standing in for a sysfs attribute.
class LinuxDevops : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/devops-XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    void TearDown() override { unlink(path.c_str()); }
    std::string contents() const
    {
        std::ifstream f(path);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

    fp_devops *ops = &fpDevopsLinux;
    std::string path;
};

TEST_F(LinuxDevops, SysfsWriteWritesTheTextAsItIs)
{
    EXPECT_EQ(ops->sysfs_write(ops, path.c_str(), "82"), 0);
    EXPECT_EQ(contents(), "82");
}

TEST_F(LinuxDevops, SysfsWriteToAMissingAttributeFails)
{
    errno = 0;
    EXPECT_EQ(ops->sysfs_write(ops, "/nonexistent/gpio9/value", "1"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(LinuxDevops, DeviceRequestsOnAPlainFileAreRefused)
{
    const int fd = ops->open(ops, path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    unsigned char bits[96];
    EXPECT_EQ(ops->key_state(ops, fd, bits, sizeof bits), -1);
    EXPECT_EQ(ops->spi_setup(ops, fd, SPI_MODE_0, 8, 2500000), -1);
    const unsigned char byte = 0xAE;
    spi_ioc_transfer xfer{};
    xfer.tx_buf = reinterpret_cast<uintptr_t>(&byte);
    xfer.len = 1;
    EXPECT_LT(ops->spi_message(ops, fd, &xfer), 1);
    EXPECT_EQ(ops->write(ops, fd, "255", 3), 3);
    char back[4] = {};
    EXPECT_EQ(ops->read(ops, fd, back, 3), 0); // at the end after the write
    EXPECT_EQ(ops->rewind(ops, fd), 0);
    EXPECT_EQ(ops->read(ops, fd, back, 3), 3);
    EXPECT_STREQ(back, "255");
    ops->close(ops, fd);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed
}

TEST(DevopsInForce, InstallAndRestore)
{
    fp_devops other = fpDevopsLinux;
    EXPECT_EQ(fpDevops(), &fpDevopsLinux);
    EXPECT_EQ(fpDevopsInstall(&other), &fpDevopsLinux);
    EXPECT_EQ(fpDevops(), &other);
    EXPECT_EQ(fpDevopsInstall(nullptr), &other);
    EXPECT_EQ(fpDevops(), &fpDevopsLinux);
}

} // namespace
