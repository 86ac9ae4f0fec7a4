// BMP files come from outside: any byte string must give either a clear error
// or an image whose every pixel can be read without leaving its buffers.
#include "fuzz_file.h"
#include "qdbmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BMP *bmp = BMP_ReadFile(fuzzFile(data, size));
    if (bmp == nullptr)
        return 0;
    const UINT w = BMP_GetWidth(bmp), h = BMP_GetHeight(bmp);
    unsigned sum = 0;
    for (UINT y = 0; y <= h; ++y)
        for (UINT x = 0; x <= w; ++x) { // one step past each edge on purpose
            UCHAR a = 0, r = 0, g = 0, b = 0;
            BMP_GetPixelARGB(bmp, x, y, &a, &r, &g, &b);
            sum += a + r + g + b;
        }
    BMP_Free(bmp);
    return static_cast<int>(sum & 0);
}
