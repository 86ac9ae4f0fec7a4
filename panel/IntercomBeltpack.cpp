#include "IntercomBeltpack.h"

#include "HardwareIO.h"

#include <cstdio>

IntercomBeltpack::IntercomBeltpack()
    : m_info(hardwareDisplay()->info), m_frame(size_t(displayFrameBytes(m_info)))
{
}

void IntercomBeltpack::packFrame(const DisplayInfo &info, const TesselGraphics::Pixel *pixels,
                                 unsigned char *frame)
{
    const int W = info.width, rowsPerPage = info.pageRows;
    const int pages = displayPages(info);
    for (int p = 0; p < pages; p++) {
        const TesselGraphics::Pixel *rows = pixels + rowsPerPage * p * W;
        for (int j = 0; j < W; j++) {
            const int x = info.mirroredColumns ? W - 1 - j : j;
            unsigned char byte = 0;
            for (int k = 0; k < rowsPerPage; k++)
                byte |= static_cast<unsigned char>(((rows[k * W + x].px & 0x00FFFFFF) != 0) << k);
            frame[p * W + j] = byte;
        }
    }
}

void IntercomBeltpack::DrawDisplay(unsigned, const TesselGraphics::Pixel *pixels)
{
    packFrame(m_info, pixels, m_frame.data());
    hardwareWriteFrameToDisplay(m_frame.data());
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
