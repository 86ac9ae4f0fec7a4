// Runs graphics commands against a 96 x 64 display the way panelui does, with
// the interpreter's output captured, inside a scratch working directory (shape
// files are found relative to it).
#pragma once

#include "GraphicsCommandProcessor.h"
#include "scratch_files.h"
#include "shape_bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class CommandHarness : public ::testing::Test
{
  public:
    // A BMP fixture of the test tree, by absolute path.
    static std::string bmpFixture(const std::string &name);

  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the commands in order and returns everything they wrote.
    std::string runAll(const std::vector<std::string> &cmds);
    std::string run(const std::string &cmd) { return runAll({cmd}); }
    static std::string err(const std::string &msg) { return "OnError(\"" + msg + "\")\n"; }

    // A file in the scratch directory.
    std::string scratch(const std::string &name) const { return files_->file(name); }
    void writeFile(const std::string &name, const std::string &bytes) const;
    // A shape file "SHPE", width, height, mask.
    TesselGraphics::VirtualDisplay screen{96, 64, nullptr};

  private:
    struct NoHardware : IIntercomHardware {
        unsigned GetDisplayCount() override { return 1; }
        unsigned GetDisplayWidth(unsigned) override { return 96; }
        unsigned GetDisplayHeight(unsigned) override { return 64; }
        void DrawDisplay(unsigned, const TesselGraphics::Pixel *) override {}
        void SetIndicator(unsigned, unsigned) override {}
        void ScanForHarwareEvents() override {}
    } hw_;
    std::unique_ptr<TesselGraphics::GraphicsCommandProcessor> gp_;
    TesselGraphics::VirtualDisplay *disp_[1] = {&screen};
    std::unique_ptr<ScratchFiles> files_;
    char *buf_ = nullptr;
    size_t len_ = 0;
    FILE *out_ = nullptr;
};
