// Drives the OLED layers directly, one step per argument, so a test can watch
// the SPI traffic on the board stand-in; the driver is the panel's display
// controller, called through its table:
//   type N        panel variant N
//   dim N         contrast N
//   init          set-up
//   frame         a frame write with byte i of the frame = i & 0xFF
//   draw X,Y,...  IntercomBeltpack::DrawDisplay of a buffer with those pixels lit
#include "HardwareIO.h"
#include "IntercomBeltpack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    IntercomBeltpack beltpack;
    DisplayController *dc = hardwareDisplay();
    const int W = dc->info.width, H = dc->info.height;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : "0";
        if (!strcmp(a, "type")) {
            dc->info.variant = atoi(v);
            i++;
        } else if (!strcmp(a, "dim")) {
            dc->contrast(dc, atoi(v));
            i++;
        } else if (!strcmp(a, "init")) {
            printf("init %d\n", dc->setup(dc));
        } else if (!strcmp(a, "frame")) {
            std::vector<uint8_t> frame(size_t(displayFrameBytes(dc->info)));
            for (size_t b = 0; b < frame.size(); b++)
                frame[b] = static_cast<uint8_t>(b & 0xFF);
            dc->write(dc, frame.data());
        } else if (!strcmp(a, "draw")) {
            std::vector<TesselGraphics::Pixel> pixels(size_t(W * H));
            for (const char *p = v; *p;) {
                char *end;
                long x = strtol(p, &end, 10);
                long y = strtol(end + 1, &end, 10);
                pixels[y * W + x] = TesselGraphics::Pixel(0xFFFFFFFF);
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
