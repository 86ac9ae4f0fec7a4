// Drives the OLED layers directly, one step per argument, so a test can watch
// the SPI traffic on the board stand-in:
//   type N        OLEDintf_setDisplayType(N)
//   dim N         OLEDintf_dim(N)
//   init          OLEDintf_init()
//   frame         OLEDintf_write with byte i of the frame = i & 0xFF
//   draw X,Y,...  IntercomBeltpack::DrawDisplay of a buffer with those pixels lit
#include "IntercomBeltpack.h"
#include "TrulyOLED1M4012.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    IntercomBeltpack beltpack;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : "0";
        if (!strcmp(a, "type")) {
            OLEDintf_setDisplayType(atoi(v));
            i++;
        } else if (!strcmp(a, "dim")) {
            OLEDintf_dim(atoi(v));
            i++;
        } else if (!strcmp(a, "init")) {
            printf("init %d\n", OLEDintf_init());
        } else if (!strcmp(a, "frame")) {
            uint8_t frame[PanelGeometry::FRAME_BYTES];
            for (int b = 0; b < PanelGeometry::FRAME_BYTES; b++)
                frame[b] = static_cast<uint8_t>(b & 0xFF);
            OLEDintf_write(0, frame);
        } else if (!strcmp(a, "draw")) {
            std::vector<TesselGraphics::Pixel> pixels(PanelGeometry::WIDTH * PanelGeometry::HEIGHT);
            for (const char *p = v; *p;) {
                char *end;
                long x = strtol(p, &end, 10);
                long y = strtol(end + 1, &end, 10);
                pixels[y * PanelGeometry::WIDTH + x] = TesselGraphics::Pixel(0xFFFFFFFF);
                p = *end ? end + 1 : end;
            }
            beltpack.DrawDisplay(0, pixels.data());
            i++;
        } else {
            fprintf(stderr, "oled_probe: unknown step %s\n", a);
            return 2;
        }
    }
    return 0;
}
