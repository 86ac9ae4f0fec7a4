// The panel hardware behind the graphics interpreter: one monochrome display,
// the controller of HardwareIO (96 x 64 on this panel), fed as the
// controller's page frame.
#pragma once

#include "DisplayController.h"
#include "IIntercomHardware.h"

#include <vector>

class IntercomBeltpack : public IIntercomHardware
{
  public:
    IntercomBeltpack();
    void RegisterEventCallback(IIntercomHardwareEvent *cb) { m_cb = cb; }

    unsigned GetDisplayCount() override { return 1; }
    unsigned GetDisplayWidth(unsigned) override { return unsigned(m_info.width); }
    unsigned GetDisplayHeight(unsigned) override { return unsigned(m_info.height); }
    // Packs the row-major buffer (width x height) into the page frame and sends it.
    void DrawDisplay(unsigned displayIndex, const TesselGraphics::Pixel *pixels) override;
    // The LEDs are driven by the application "set" commands instead.
    void SetIndicator(unsigned, unsigned) override {}
    void ScanForHarwareEvents() override;

    const unsigned char *frame() const { return m_frame.data(); }

    // Packs a row-major buffer of info.width x info.height pixels into a frame
    // of info's page layout (displayFrameBytes bytes); a pixel is lit when any
    // colour byte is non-zero (alpha ignored).
    static void packFrame(const DisplayInfo &info, const TesselGraphics::Pixel *pixels,
                          unsigned char *frame);

  private:
    IIntercomHardwareEvent *m_cb = nullptr;
    const DisplayInfo &m_info;
    std::vector<unsigned char> m_frame; // sized once, so drawing allocates nothing
};

// Event receiver registered by panelui; reports to standard error.
class MyHarwareEventHandler : public IIntercomHardwareEvent
{
  public:
    void OnKeyPress(int keyId, int keyEvent, int msecElapsed) override;
    void OnId(const char *idString, unsigned displayCount, unsigned width,
              unsigned height) override;
};
