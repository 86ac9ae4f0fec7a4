#include "qdbmp.h"

#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr UINT kHeaderBytes = 54;
constexpr UINT kPaletteBytes = 1024;
constexpr UINT kPaletteEntries = 256;

BMP_STATUS BMP_LAST_ERROR_CODE = BMP_OK;

const char *const BMP_ERROR_STRING[] = {
    "",
    "General error",
    "Could not allocate enough memory to complete the operation",
    "File input/output error",
    "File not found",
    "File is not a supported BMP variant (must be uncompressed 8, 24 or 32 BPP)",
    "File is not a valid BMP image",
    "An argument is invalid or out of range",
    "The requested action is not compatible with the BMP's type",
};

bool supportedDepth(unsigned depth)
{
    return depth == 8 || depth == 24 || depth == 32;
}

// Bytes per stored row: the pixels of one row padded to a multiple of four
// bytes, as the format defines it. Taken from the width and depth, never from
// ImageDataSize, which may legally be 0.
uint64_t rowStride(UINT width, unsigned depth)
{
    return (static_cast<uint64_t>(width) * depth + 31) / 32 * 4;
}

BMP *fail(BMP *bmp, FILE *f, BMP_STATUS status)
{
    if (f != nullptr)
        fclose(f);
    BMP_Free(bmp);
    BMP_LAST_ERROR_CODE = status;
    return nullptr;
}

// The byte of pixel (x, y), y counted from the top; null (with the error set)
// when the image is missing or the point lies outside it.
UCHAR *pixelAt(BMP *bmp, UINT x, UINT y)
{
    if (bmp == nullptr || bmp->Data == nullptr || x >= bmp->Header.Width ||
        y >= bmp->Header.Height) {
        BMP_LAST_ERROR_CODE = BMP_INVALID_ARGUMENT;
        return nullptr;
    }
    const unsigned depth = bmp->Header.BitsPerPixel;
    const uint64_t row = bmp->Header.Height - 1 - y;
    const uint64_t offset = row * rowStride(bmp->Header.Width, depth) + uint64_t{x} * (depth / 8);
    return bmp->Data + static_cast<size_t>(offset);
}

} // namespace

BMP *BMP_Create(UINT width, UINT height, USHORT depth)
{
    if (width == 0 || height == 0) {
        BMP_LAST_ERROR_CODE = BMP_INVALID_ARGUMENT;
        return nullptr;
    }
    if (!supportedDepth(depth)) {
        BMP_LAST_ERROR_CODE = BMP_FILE_NOT_SUPPORTED;
        return nullptr;
    }
    const UINT offset = depth == 8 ? kHeaderBytes + kPaletteBytes : kHeaderBytes;
    const uint64_t stride = rowStride(width, depth);
    const uint64_t dataSize = stride * height;
    // Every size must fit the 32-bit header fields and this machine's memory.
    if (dataSize + offset > UINT32_MAX || dataSize > SIZE_MAX) {
        BMP_LAST_ERROR_CODE = BMP_INVALID_ARGUMENT;
        return nullptr;
    }

    BMP *bmp = static_cast<BMP *>(calloc(1, sizeof(BMP)));
    if (bmp == nullptr) {
        BMP_LAST_ERROR_CODE = BMP_OUT_OF_MEMORY;
        return nullptr;
    }
    BMP_Header &h = bmp->Header;
    h.Magic = 0x4D42;
    h.HeaderSize = 40;
    h.Planes = 1;
    h.Width = width;
    h.Height = height;
    h.BitsPerPixel = depth;
    h.ImageDataSize = static_cast<UINT>(dataSize);
    h.DataOffset = offset;
    h.FileSize = static_cast<UINT>(dataSize) + offset;
    if (depth == 8) {
        bmp->Palette = static_cast<UCHAR *>(calloc(kPaletteBytes, 1));
        if (bmp->Palette == nullptr)
            return fail(bmp, nullptr, BMP_OUT_OF_MEMORY);
    }
    bmp->Data = static_cast<UCHAR *>(calloc(static_cast<size_t>(dataSize), 1));
    if (bmp->Data == nullptr)
        return fail(bmp, nullptr, BMP_OUT_OF_MEMORY);
    BMP_LAST_ERROR_CODE = BMP_OK;
    return bmp;
}

void BMP_Free(BMP *bmp)
{
    if (bmp == nullptr)
        return;
    free(bmp->Palette);
    free(bmp->Data);
    free(bmp);
    BMP_LAST_ERROR_CODE = BMP_OK;
}

BMP *BMP_ReadFile(const char *filename)
{
    if (filename == nullptr) {
        BMP_LAST_ERROR_CODE = BMP_INVALID_ARGUMENT;
        return nullptr;
    }
    BMP *bmp = static_cast<BMP *>(calloc(1, sizeof(BMP)));
    if (bmp == nullptr) {
        BMP_LAST_ERROR_CODE = BMP_OUT_OF_MEMORY;
        return nullptr;
    }
    uint64_t length = 0;
    FILE *f = regularFileOpen(filename, &length);
    if (f == nullptr)
        return fail(bmp, nullptr, errno == EINVAL ? BMP_FILE_INVALID : BMP_FILE_NOT_FOUND);

    BMP_Header &h = bmp->Header;
    if (ReadHeader(bmp, f) != BMP_OK || h.Magic != 0x4D42)
        return fail(bmp, f, BMP_FILE_INVALID);
    if (!supportedDepth(h.BitsPerPixel) || h.CompressionType != 0 || h.HeaderSize != 40)
        return fail(bmp, f, BMP_FILE_NOT_SUPPORTED);

    // Every size below comes from the file: check it, in 64 bits, against the
    // file's real length before anything is allocated. A negative (top-down)
    // height shows as a height of 2^31 or more and is refused with the rest.
    if (h.Width == 0 || h.Height == 0 || h.Height > INT32_MAX)
        return fail(bmp, f, BMP_FILE_INVALID);
    const uint64_t stride = rowStride(h.Width, h.BitsPerPixel);
    if (stride > length || h.Height > length / stride)
        return fail(bmp, f, BMP_FILE_INVALID);
    const uint64_t required = stride * h.Height;

    uint64_t colors = 0;
    if (h.BitsPerPixel == 8) {
        colors = h.ColorsUsed == 0 ? kPaletteEntries : h.ColorsUsed;
        if (colors > kPaletteEntries)
            return fail(bmp, f, BMP_FILE_INVALID);
    }
    const uint64_t paletteEnd = kHeaderBytes + 4 * colors;
    // ImageDataSize 0 is legal for uncompressed images: the rows define the size.
    const uint64_t dataSize = h.ImageDataSize == 0 ? required : h.ImageDataSize;
    if (dataSize < required || h.DataOffset < paletteEnd || h.DataOffset > length ||
        dataSize > length - h.DataOffset)
        return fail(bmp, f, BMP_FILE_INVALID);
    if (dataSize > SIZE_MAX)
        return fail(bmp, f, BMP_OUT_OF_MEMORY);

    if (h.BitsPerPixel == 8) {
        // A short palette (ColorsUsed) leaves the remaining entries black.
        bmp->Palette = static_cast<UCHAR *>(calloc(kPaletteBytes, 1));
        if (bmp->Palette == nullptr)
            return fail(bmp, f, BMP_OUT_OF_MEMORY);
        const size_t paletteBytes = static_cast<size_t>(4 * colors);
        if (fread(bmp->Palette, 1, paletteBytes, f) != paletteBytes)
            return fail(bmp, f, BMP_FILE_INVALID);
    }
    bmp->Data = static_cast<UCHAR *>(malloc(static_cast<size_t>(dataSize)));
    if (bmp->Data == nullptr)
        return fail(bmp, f, BMP_OUT_OF_MEMORY);
    if (fseek(f, static_cast<long>(h.DataOffset), SEEK_SET) != 0 ||
        fread(bmp->Data, 1, static_cast<size_t>(dataSize), f) != dataSize)
        return fail(bmp, f, BMP_FILE_INVALID);
    fclose(f);

    // The record now describes the layout BMP_WriteFile produces: the pixels
    // directly after the header (and the full palette).
    h.ImageDataSize = static_cast<UINT>(dataSize);
    h.DataOffset = h.BitsPerPixel == 8 ? kHeaderBytes + kPaletteBytes : kHeaderBytes;
    h.FileSize = static_cast<UINT>(std::min<uint64_t>(dataSize + h.DataOffset, UINT32_MAX));
    BMP_LAST_ERROR_CODE = BMP_OK;
    return bmp;
}

void BMP_WriteFile(BMP *bmp, const char *filename)
{
    if (filename == nullptr) {
        BMP_LAST_ERROR_CODE = BMP_INVALID_ARGUMENT;
        return;
    }
    FILE *f = fopen(filename, "wb");
    if (f == nullptr) {
        BMP_LAST_ERROR_CODE = BMP_FILE_NOT_FOUND;
        return;
    }
    BMP_STATUS status = BMP_IO_ERROR;
    if (bmp != nullptr && bmp->Data != nullptr && WriteHeader(bmp, f) == BMP_OK) {
        const size_t dataSize = bmp->Header.ImageDataSize;
        const bool paletteOk =
            bmp->Palette == nullptr || fwrite(bmp->Palette, 1, kPaletteBytes, f) == kPaletteBytes;
        if (paletteOk && fwrite(bmp->Data, 1, dataSize, f) == dataSize)
            status = BMP_OK;
    }
    if (fclose(f) != 0)
        status = BMP_IO_ERROR;
    BMP_LAST_ERROR_CODE = status;
}

UINT BMP_GetWidth(BMP *bmp)
{
    if (bmp == nullptr) {
        BMP_LAST_ERROR_CODE = BMP_INVALID_ARGUMENT;
        return 0xFFFFFFFFu;
    }
    BMP_LAST_ERROR_CODE = BMP_OK;
    return bmp->Header.Width;
}

UINT BMP_GetHeight(BMP *bmp)
{
    if (bmp == nullptr) {
        BMP_LAST_ERROR_CODE = BMP_INVALID_ARGUMENT;
        return 0xFFFFFFFFu;
    }
    BMP_LAST_ERROR_CODE = BMP_OK;
    return bmp->Header.Height;
}

USHORT BMP_GetDepth(BMP *bmp)
{
    if (bmp == nullptr) {
        BMP_LAST_ERROR_CODE = BMP_INVALID_ARGUMENT;
        return 0xFFFF;
    }
    BMP_LAST_ERROR_CODE = BMP_OK;
    return bmp->Header.BitsPerPixel;
}

void BMP_GetPixelRGB(BMP *bmp, UINT x, UINT y, UCHAR *r, UCHAR *g, UCHAR *b)
{
    const UCHAR *p = pixelAt(bmp, x, y);
    if (p == nullptr)
        return;
    if (bmp->Header.BitsPerPixel == 8)
        p = bmp->Palette + 4 * static_cast<unsigned>(*p);
    if (r != nullptr)
        *r = p[2];
    if (g != nullptr)
        *g = p[1];
    if (b != nullptr)
        *b = p[0];
    BMP_LAST_ERROR_CODE = BMP_OK;
}

void BMP_GetPixelARGB(BMP *bmp, UINT x, UINT y, UCHAR *a, UCHAR *r, UCHAR *g, UCHAR *b)
{
    if (a != nullptr)
        *a = 255;
    const UCHAR *p = pixelAt(bmp, x, y);
    if (p == nullptr)
        return;
    if (a != nullptr && bmp->Header.BitsPerPixel == 32)
        *a = p[3];
    BMP_GetPixelRGB(bmp, x, y, r, g, b);
}

void BMP_SetPixelRGB(BMP *bmp, UINT x, UINT y, UCHAR r, UCHAR g, UCHAR b)
{
    UCHAR *p = pixelAt(bmp, x, y);
    if (p == nullptr)
        return;
    if (bmp->Header.BitsPerPixel != 24 && bmp->Header.BitsPerPixel != 32) {
        BMP_LAST_ERROR_CODE = BMP_TYPE_MISMATCH;
        return;
    }
    p[0] = b;
    p[1] = g;
    p[2] = r;
    BMP_LAST_ERROR_CODE = BMP_OK;
}

void BMP_GetPixelIndex(BMP *bmp, UINT x, UINT y, UCHAR *val)
{
    const UCHAR *p = pixelAt(bmp, x, y);
    if (p == nullptr)
        return;
    if (bmp->Header.BitsPerPixel != 8) {
        BMP_LAST_ERROR_CODE = BMP_TYPE_MISMATCH;
        return;
    }
    if (val != nullptr)
        *val = *p;
    BMP_LAST_ERROR_CODE = BMP_OK;
}

void BMP_SetPixelIndex(BMP *bmp, UINT x, UINT y, UCHAR val)
{
    UCHAR *p = pixelAt(bmp, x, y);
    if (p == nullptr)
        return;
    if (bmp->Header.BitsPerPixel != 8) {
        BMP_LAST_ERROR_CODE = BMP_TYPE_MISMATCH;
        return;
    }
    *p = val;
    BMP_LAST_ERROR_CODE = BMP_OK;
}

void BMP_GetPaletteColor(BMP *bmp, UCHAR index, UCHAR *r, UCHAR *g, UCHAR *b)
{
    if (bmp == nullptr) {
        BMP_LAST_ERROR_CODE = BMP_INVALID_ARGUMENT;
        return;
    }
    if (bmp->Header.BitsPerPixel != 8 || bmp->Palette == nullptr) {
        BMP_LAST_ERROR_CODE = BMP_TYPE_MISMATCH;
        return;
    }
    const UCHAR *e = bmp->Palette + 4 * static_cast<unsigned>(index);
    if (r != nullptr)
        *r = e[2];
    if (g != nullptr)
        *g = e[1];
    if (b != nullptr)
        *b = e[0];
    BMP_LAST_ERROR_CODE = BMP_OK;
}

void BMP_SetPaletteColor(BMP *bmp, UCHAR index, UCHAR r, UCHAR g, UCHAR b)
{
    if (bmp == nullptr) {
        BMP_LAST_ERROR_CODE = BMP_INVALID_ARGUMENT;
        return;
    }
    if (bmp->Header.BitsPerPixel != 8 || bmp->Palette == nullptr) {
        BMP_LAST_ERROR_CODE = BMP_TYPE_MISMATCH;
        return;
    }
    UCHAR *e = bmp->Palette + 4 * static_cast<unsigned>(index);
    e[2] = r;
    e[1] = g;
    e[0] = b;
    BMP_LAST_ERROR_CODE = BMP_OK;
}

UCHAR *BMP_GetPixelData(BMP *bmp)
{
    if (bmp == nullptr) {
        BMP_LAST_ERROR_CODE = BMP_INVALID_ARGUMENT;
        return nullptr;
    }
    BMP_LAST_ERROR_CODE = BMP_OK;
    return bmp->Data;
}

BMP_STATUS BMP_GetError()
{
    return BMP_LAST_ERROR_CODE;
}

const char *BMP_GetErrorDescription()
{
    if (BMP_LAST_ERROR_CODE > BMP_OK && BMP_LAST_ERROR_CODE < BMP_ERROR_NUM)
        return BMP_ERROR_STRING[BMP_LAST_ERROR_CODE];
    return nullptr;
}

int ReadUINT(UINT *x, FILE *f)
{
    UCHAR b[4];
    if (x == nullptr || f == nullptr || fread(b, 1, 4, f) != 4)
        return 0;
    *x = UINT{b[0]} | UINT{b[1]} << 8 | UINT{b[2]} << 16 | UINT{b[3]} << 24;
    return 1;
}

int ReadUSHORT(USHORT *x, FILE *f)
{
    UCHAR b[2];
    if (x == nullptr || f == nullptr || fread(b, 1, 2, f) != 2)
        return 0;
    *x = static_cast<USHORT>(b[0] | b[1] << 8);
    return 1;
}

int WriteUINT(UINT x, FILE *f)
{
    const UCHAR b[4] = {static_cast<UCHAR>(x), static_cast<UCHAR>(x >> 8),
                        static_cast<UCHAR>(x >> 16), static_cast<UCHAR>(x >> 24)};
    return f != nullptr && fwrite(b, 1, 4, f) == 4;
}

int WriteUSHORT(USHORT x, FILE *f)
{
    const UCHAR b[2] = {static_cast<UCHAR>(x), static_cast<UCHAR>(x >> 8)};
    return f != nullptr && fwrite(b, 1, 2, f) == 2;
}

BMP_STATUS ReadHeader(BMP *bmp, FILE *f)
{
    if (bmp == nullptr || f == nullptr)
        return BMP_INVALID_ARGUMENT;
    BMP_Header &h = bmp->Header;
    const bool ok = ReadUSHORT(&h.Magic, f) && ReadUINT(&h.FileSize, f) &&
                    ReadUSHORT(&h.Reserved1, f) && ReadUSHORT(&h.Reserved2, f) &&
                    ReadUINT(&h.DataOffset, f) && ReadUINT(&h.HeaderSize, f) &&
                    ReadUINT(&h.Width, f) && ReadUINT(&h.Height, f) && ReadUSHORT(&h.Planes, f) &&
                    ReadUSHORT(&h.BitsPerPixel, f) && ReadUINT(&h.CompressionType, f) &&
                    ReadUINT(&h.ImageDataSize, f) && ReadUINT(&h.HPixelsPerMeter, f) &&
                    ReadUINT(&h.VPixelsPerMeter, f) && ReadUINT(&h.ColorsUsed, f) &&
                    ReadUINT(&h.ColorsRequired, f);
    return ok ? BMP_OK : BMP_IO_ERROR;
}

BMP_STATUS WriteHeader(BMP *bmp, FILE *f)
{
    if (bmp == nullptr || f == nullptr)
        return BMP_INVALID_ARGUMENT;
    const BMP_Header &h = bmp->Header;
    const bool ok = WriteUSHORT(h.Magic, f) && WriteUINT(h.FileSize, f) &&
                    WriteUSHORT(h.Reserved1, f) && WriteUSHORT(h.Reserved2, f) &&
                    WriteUINT(h.DataOffset, f) && WriteUINT(h.HeaderSize, f) &&
                    WriteUINT(h.Width, f) && WriteUINT(h.Height, f) && WriteUSHORT(h.Planes, f) &&
                    WriteUSHORT(h.BitsPerPixel, f) && WriteUINT(h.CompressionType, f) &&
                    WriteUINT(h.ImageDataSize, f) && WriteUINT(h.HPixelsPerMeter, f) &&
                    WriteUINT(h.VPixelsPerMeter, f) && WriteUINT(h.ColorsUsed, f) &&
                    WriteUINT(h.ColorsRequired, f);
    return ok ? BMP_OK : BMP_IO_ERROR;
}
