// The panel's buttons and rotary encoders as panelui uses them: the records
// configured from the input table, their devices in the main loop's select(),
// and the OnFpKey lines their changes produce.
#pragma once

#include "fp_button.h"
#include "fp_renc.h"

#include <sys/select.h>

extern fp_btnGrp mBtnGrp;
extern fp_renc mRenc[FP_RENC_MAX];

// Configure the records from the input table.
void rencInit();
void btnInit();
// Open the devices.
void fpInputsOpen();
// Adds the open devices to a select() read set.
void fpInputsAddToReadSet(fd_set *set, int *maxFd);
// Turns the readable devices of set into OnFpKey lines.
void fpInputsService(const fd_set *set);
// One OnFpKey line per configured button with its state at start.
void sendInitialFpState();
void fpInputsClose();
