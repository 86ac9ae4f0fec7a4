// The panel's buttons and rotary encoders as panelui uses them: the records
// configured from the input table, their devices in the main loop's select(),
// and the OnFpKey lines their changes produce. The calls of the main program
// are declared in pending.h.
#pragma once

#include "fp_button.h"
#include "fp_renc.h"

extern fp_btnGrp mBtnGrp;
extern fp_renc mRenc[FP_RENC_MAX];
