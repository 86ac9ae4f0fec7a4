// The board's discrete signals on sysfs GPIO: power LED, vibration motor and
// the (active-low) reset lines of the microphone ADC and of the OLED.
#pragma once

struct ibp_gpio_struct {
    int iSysfsNum;       // kernel GPIO number
    int iFd;             // value file, -1 when closed
    const char *strName; // display name
    int iDirection;      // 0 input, 1 output starting low, 2 output starting high
    int iCurrLevel;      // last level written or read, -1 before the first
    int iInitLevel;      // level at open, -1 before opening
};
typedef ibp_gpio_struct ibp_gpio;

constexpr int miGpioNum = 4;
// Index of the OLED's reset line in the table.
constexpr int GPIO_OLED_RESET = 3;

// Opens every line (unexporting and retrying once a line left exported by an
// earlier run). 0 when all opened, otherwise minus the number of failures.
int gpioOpenAll();
// Closes and unexports every open line.
int gpioCloseAll();
// Drives output iIdx (0..3): 1 for a non-zero level, else 0, and caches
// iLevel as given. 0, or -1 for a bad index, a closed line or a failed write
// (which closes the line).
int gpioSetLevel(int iIdx, int iLevel);
// Outputs: the cached level; inputs: read now (a failed read closes the
// line). -1 for a bad index or a closed line.
int gpioGetLevel(int iIdx);
// Diagnostic dump of one line, or of all (-1), to standard error.
void gpioDumpData(int iIdx);
// The table entry of iIdx (0..3), for diagnostics and tests; nullptr otherwise.
const ibp_gpio *gpioEntry(int iIdx);
