// Echo canceller of the receive flows that name an echo reference.
#pragma once

// Starts the echo-canceller library once, before any flow sets it up.
void eaec_lib_init();
