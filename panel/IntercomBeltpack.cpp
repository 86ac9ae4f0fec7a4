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
    // Frame column j shows pixel column x0 + j * dx.
    const int x0 = info.mirroredColumns ? W - 1 : 0, dx = info.mirroredColumns ? -1 : 1;
    for (int p = 0; p < pages; p++) {
        const TesselGraphics::Pixel *rows = pixels + rowsPerPage * p * W + x0;
        unsigned char *out = frame + p * W;
        for (int j = 0; j < W; j++) {
            const TesselGraphics::Pixel *column = rows + j * dx;
            unsigned char byte = 0;
            for (int k = 0; k < rowsPerPage; k++)
                byte |= static_cast<unsigned char>(((column[k * W].px & 0x00FFFFFF) != 0) << k);
            out[j] = byte;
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
