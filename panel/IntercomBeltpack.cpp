#include "IntercomBeltpack.h"

#include "HardwareIO.h"

#include <cstdio>

void IntercomBeltpack::packFrame(const TesselGraphics::Pixel *pixels, unsigned char *frame)
{
    constexpr int W = PanelGeometry::WIDTH;
    for (int p = 0; p < PanelGeometry::PAGES; p++) {
        const TesselGraphics::Pixel *rows = pixels + PanelGeometry::PAGE_ROWS * p * W;
        for (int j = 0; j < W; j++) {
            const int x = W - 1 - j;
            unsigned char byte = 0;
            for (int k = 0; k < PanelGeometry::PAGE_ROWS; k++)
                byte |= static_cast<unsigned char>(((rows[k * W + x].px & 0x00FFFFFF) != 0) << k);
            frame[p * W + j] = byte;
        }
    }
}

void IntercomBeltpack::DrawDisplay(unsigned, const TesselGraphics::Pixel *pixels)
{
    packFrame(pixels, m_frame);
    hardwareWriteFrameToDisplay(m_frame);
}

void IntercomBeltpack::ScanForHarwareEvents()
{
    int keyId, keyEvent, msecElapsed;
    if (m_cb && hardwareScanForKeyEvents(&keyId, &keyEvent, &msecElapsed))
        m_cb->OnKeyPress(keyId, keyEvent, msecElapsed);
}

void MyHarwareEventHandler::OnKeyPress(int keyId, int keyEvent, int msecElapsed)
{
    fprintf(stderr, "Key=%d,Event=%d,msec=%d\n", keyId, keyEvent, msecElapsed);
}

void MyHarwareEventHandler::OnId(const char *idString, unsigned displayCount, unsigned width,
                                 unsigned height)
{
    fprintf(stderr, "ID=%s,DisplayCount=%d,Width=%d,Height=%d\n", idString, displayCount, width,
            height);
}
