#pragma once
// qdbmp: reads and writes uncompressed Windows BMP images with the classic
// 40-byte information header, at 8 bits per pixel (256-entry palette), 24 bits
// (blue, green, red) or 32 bits (blue, green, red, alpha). Procedural: an
// opaque record, functions taking it first, and one module-wide last-error
// code that every function sets.

#include <cstdint>
#include <cstdio>

typedef unsigned char UCHAR;
typedef uint16_t USHORT;
typedef uint32_t UINT;

enum BMP_STATUS {
    BMP_OK = 0,
    BMP_ERROR,
    BMP_OUT_OF_MEMORY,
    BMP_IO_ERROR,
    BMP_FILE_NOT_FOUND,
    BMP_FILE_NOT_SUPPORTED,
    BMP_FILE_INVALID,
    BMP_INVALID_ARGUMENT,
    BMP_TYPE_MISMATCH,
    BMP_ERROR_NUM
};

struct BMP_Header {
    USHORT Magic;
    UINT FileSize;
    USHORT Reserved1;
    USHORT Reserved2;
    UINT DataOffset;
    UINT HeaderSize;
    UINT Width;
    UINT Height;
    USHORT Planes;
    USHORT BitsPerPixel;
    UINT CompressionType;
    UINT ImageDataSize;
    UINT HPixelsPerMeter;
    UINT VPixelsPerMeter;
    UINT ColorsUsed;
    UINT ColorsRequired;
};

struct BMP {
    BMP_Header Header;
    UCHAR *Palette;
    UCHAR *Data;
};

BMP *BMP_Create(UINT width, UINT height, USHORT depth);
void BMP_Free(BMP *bmp);
BMP *BMP_ReadFile(const char *filename);
void BMP_WriteFile(BMP *bmp, const char *filename);

UINT BMP_GetWidth(BMP *bmp);
UINT BMP_GetHeight(BMP *bmp);
USHORT BMP_GetDepth(BMP *bmp);

void BMP_GetPixelRGB(BMP *bmp, UINT x, UINT y, UCHAR *r, UCHAR *g, UCHAR *b);
void BMP_GetPixelARGB(BMP *bmp, UINT x, UINT y, UCHAR *a, UCHAR *r, UCHAR *g, UCHAR *b);
void BMP_SetPixelRGB(BMP *bmp, UINT x, UINT y, UCHAR r, UCHAR g, UCHAR b);
void BMP_GetPixelIndex(BMP *bmp, UINT x, UINT y, UCHAR *val);
void BMP_SetPixelIndex(BMP *bmp, UINT x, UINT y, UCHAR val);
void BMP_GetPaletteColor(BMP *bmp, UCHAR index, UCHAR *r, UCHAR *g, UCHAR *b);
void BMP_SetPaletteColor(BMP *bmp, UCHAR index, UCHAR r, UCHAR g, UCHAR b);
UCHAR *BMP_GetPixelData(BMP *bmp);

BMP_STATUS BMP_GetError();
const char *BMP_GetErrorDescription();

// Field-by-field header transfer and little-endian numbers (1 on success).
BMP_STATUS ReadHeader(BMP *bmp, FILE *f);
BMP_STATUS WriteHeader(BMP *bmp, FILE *f);
int ReadUINT(UINT *x, FILE *f);
int ReadUSHORT(USHORT *x, FILE *f);
int WriteUINT(UINT x, FILE *f);
int WriteUSHORT(USHORT x, FILE *f);
