#include "IntercomBeltpack.h"

#include "HardwareIO.h"

#include <cstdio>

void IntercomBeltpack::packFrame(const TesselGraphics::Pixel *pixels, unsigned char *frame)
{
    for (unsigned p = 0; p < OLED_PAGES; p++) {
        const TesselGraphics::Pixel *rows = pixels + 8 * p * WIDTH;
        for (unsigned j = 0; j < WIDTH; j++) {
            const unsigned x = WIDTH - 1 - j;
            unsigned char byte = 0;
            for (unsigned k = 0; k < 8; k++)
                byte |=
                    static_cast<unsigned char>(((rows[k * WIDTH + x].px & 0x00FFFFFF) != 0) << k);
            frame[p * WIDTH + j] = byte;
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
