// The panel hardware behind the graphics interpreter: one monochrome OLED of
// 96 x 64 pixels, fed as the controller's page frame.
#pragma once

#include "IIntercomHardware.h"
#include "PanelGeometry.h"

class IntercomBeltpack : public IIntercomHardware
{
  public:
    IntercomBeltpack() = default;
    void RegisterEventCallback(IIntercomHardwareEvent *cb) { m_cb = cb; }

    unsigned GetDisplayCount() override { return 1; }
    unsigned GetDisplayWidth(unsigned) override { return PanelGeometry::WIDTH; }
    unsigned GetDisplayHeight(unsigned) override { return PanelGeometry::HEIGHT; }
    // Packs the 96 x 64 row-major buffer into the page frame and sends it.
    void DrawDisplay(unsigned displayIndex, const TesselGraphics::Pixel *pixels) override;
    // The LEDs are driven by the application "set" commands instead.
    void SetIndicator(unsigned, unsigned) override {}
    void ScanForHarwareEvents() override;

    const unsigned char *frame() const { return m_frame; }

    // Page frame: byte 96p + j holds, in bit k, the pixel at x = 95 - j,
    // y = 8p + k; a pixel is lit when any colour byte is non-zero (alpha ignored).
    static void packFrame(const TesselGraphics::Pixel *pixels, unsigned char *frame);

  private:
    IIntercomHardwareEvent *m_cb = nullptr;
    unsigned char m_frame[PanelGeometry::FRAME_BYTES] = {};
};

// Event receiver registered by panelui; reports to standard error.
class MyHarwareEventHandler : public IIntercomHardwareEvent
{
  public:
    void OnKeyPress(int keyId, int keyEvent, int msecElapsed) override;
    void OnId(const char *idString, unsigned displayCount, unsigned width,
              unsigned height) override;
};
