// Limiter-compressor of receive flows and transmit streams.
#pragma once

// Starts the limiter-compressor models once, before any flow or stream uses them.
void CG_limcom_init();
