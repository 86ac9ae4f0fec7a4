#include "command_harness.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace TesselGraphics;

void CommandHarness::SetUp()
{
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    char tmpl[] = "/tmp/graphics_commands.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    out_ = open_memstream(&buf_, &len_);
    ASSERT_NE(out_, nullptr);
    gp_ = std::make_unique<GraphicsCommandProcessor>(disp_, 1, &hw_);
    gp_->setOutput(out_);
}

void CommandHarness::TearDown()
{
    gp_.reset();
    fclose(out_);
    free(buf_);
    EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
    std::system(("rm -rf " + dir_).c_str());
}

std::string CommandHarness::runAll(const std::vector<std::string> &cmds)
{
    fflush(out_);
    const size_t before = len_;
    for (const std::string &c : cmds)
        EXPECT_TRUE(gp_->processCommand(c.c_str())) << c;
    fflush(out_);
    return std::string(buf_ + before, len_ - before);
}

void CommandHarness::writeFile(const std::string &name, const std::string &bytes) const
{
    std::ofstream(scratch(name), std::ios::binary) << bytes;
}

std::string CommandHarness::bmpFixture(const std::string &name)
{
    const char *src = std::getenv("SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/graphics/fixtures/bmp/" + name;
}
