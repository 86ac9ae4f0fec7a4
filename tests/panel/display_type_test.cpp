// The panel variant read from the boot environment through fw_printenv, with a
// scripted fw_printenv first on PATH.
#include "fp_app.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

class DisplayType : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        oldPath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }
    // A fw_printenv that records its arguments and inherited descriptors,
    // prints `out` and exits with `status`.
    void script(const std::string &out, int status)
    {
        std::string path = dir + "/fw_printenv";
        std::ofstream f(path);
        f << "#!/bin/sh\n"
          << "echo \"$*\" > " << dir << "/args\n"
          << "for f in /proc/$$/fd/*; do readlink $f; done > " << dir << "/fds\n"
          << "printf '" << out << "'\n"
          << "exit " << status << "\n";
        f.close();
        chmod(path.c_str(), 0755);
    }
    std::string slurp(const std::string &name)
    {
        std::ifstream f(dir + "/" + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    ScratchDir scratch{"disptype"};
    const std::string dir = scratch.path();
    std::string oldPath;
};

} // namespace

TEST_F(DisplayType, OnlyAPlainNumberIsTaken)
{
    struct Case {
        const char *out;
        int status;
        int want;
    };
    const Case cases[] = {
        {"1\\n", 0, 1},
        {"0\\n", 0, 0},
        {"1", 0, 1},
        {"1\\nsecond line\\n", 0, 1},
        {"1 \\n", 0, 1}, // trailing white space is no part of the number
        {" 1\\t\\r\\n", 0, 1},
        {"1x\\n", 0, -1}, // trailing garbage
        {"1 x\\n", 0, -1},
        {"\\n", 0, -1},            // empty value
        {"", 0, -1},               // no output
        {"99999999999\\n", 0, -1}, // out of range
        {"1\\n", 1, -1},           // the tool failed
        {"; reboot\\n", 0, -1},
    };
    for (const Case &c : cases) {
        script(c.out, c.status);
        EXPECT_EQ(getDisplayType(), c.want) << "output '" << c.out << "' status " << c.status;
    }
    EXPECT_EQ(slurp("args"), "-n disptype\n");
}

TEST_F(DisplayType, ToolInheritsNoOtherDescriptor)
{
    // A descriptor left inheritable by some other module must not reach the tool.
    std::string marker = dir + "/device-standin";
    int leaked = open(marker.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(leaked, 3);
    script("1\\n", 0);
    EXPECT_EQ(getDisplayType(), 1);
    std::string fds = slurp("fds");
    EXPECT_NE(fds.find("/dev/null"), std::string::npos) << fds; // its input
    EXPECT_EQ(fds.find(marker), std::string::npos) << fds;
    close(leaked);
}

TEST_F(DisplayType, MissingToolGivesMinusOne)
{
    setenv("PATH", dir.c_str(), 1);
    EXPECT_EQ(getDisplayType(), -1);
}
