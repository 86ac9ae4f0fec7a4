// The panel hardware as the graphics layer sees it: displays, indicators and
// the scanning of input events, plus the callback interface for those events.
#pragma once

#include "VirtualDisplay.h"

class IIntercomHardware
{
  public:
    virtual unsigned GetDisplayCount() = 0;
    virtual unsigned GetDisplayWidth(unsigned displayIndex) = 0;
    virtual unsigned GetDisplayHeight(unsigned displayIndex) = 0;
    virtual void DrawDisplay(unsigned displayIndex, const TesselGraphics::Pixel *pixels) = 0;
    virtual void SetIndicator(unsigned indicatorId, unsigned state) = 0;
    virtual void ScanForHarwareEvents() = 0;

  protected:
    // Never deleted through the interface.
    ~IIntercomHardware() = default;
};

class IIntercomHardwareEvent
{
  public:
    virtual void OnId(const char *idString, unsigned displayCount, unsigned width,
                      unsigned height) = 0;
    virtual void OnKeyPress(int keyId, int keyEvent, int msecElapsed) = 0;

  protected:
    ~IIntercomHardwareEvent() = default;
};
