// The brightness files of the board's eight LEDs (green and red of C2, T2,
// T1 and C1), in LED number order, as the LED driver must open them.
#pragma once
#include "fp_led.h"

inline const char *const LED_BRIGHTNESS_FILES[FP_LED_MAX] = {
    "/sys/class/leds/pca963x:grn:c2/brightness", "/sys/class/leds/pca963x:red:c2/brightness",
    "/sys/class/leds/pca963x:grn:t2/brightness", "/sys/class/leds/pca963x:red:t2/brightness",
    "/sys/class/leds/pca963x:grn:t1/brightness", "/sys/class/leds/pca963x:red:t1/brightness",
    "/sys/class/leds/pca963x:grn:c1/brightness", "/sys/class/leds/pca963x:red:c1/brightness",
};
