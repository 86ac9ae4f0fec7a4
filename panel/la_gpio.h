// Linux sysfs GPIO: export a line, set its direction, open its value file.
// All access goes through fpDevops().
#pragma once

// Exports iGpioNum and sets its direction: 1 output starting low ("low"),
// 2 output starting high ("high"), anything else input ("in"); opens the
// value file read-write. Returns its descriptor, or -1 (nothing left open).
int lagp_openGpio(int iGpioNum, int iDirection);
// Closes the descriptor (when not negative) and unexports the line (errors ignored).
void lagp_closeGpio(int iGpioNum, int iGpioFd);
// The level of the line from the start of its value file: 0 for '0', 1 for
// anything else, -1 when the file cannot be read.
int lagp_readGpio(int iGpioFd);
// Writes "1" (non-zero iValue) or "0"; 0, or -1 when nothing was written.
int lagp_writeGpio(int iGpioFd, int iValue);
