#include "command_harness.h"

#include <cstdio>
#include <cstdlib>

using namespace TesselGraphics;

void CommandHarness::SetUp()
{
    files_ = std::make_unique<ScratchFiles>("graphics_commands");
    files_->enter();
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
    files_.reset();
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
    files_->write(name, bytes);
}

std::string CommandHarness::bmpFixture(const std::string &name)
{
    const char *src = std::getenv("SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/graphics/fixtures/bmp/" + name;
}
