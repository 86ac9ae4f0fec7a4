// Limiter-compressor: a stand-in until the limiter-compressor models are built in.
#include "limcom.h"

// No models to start yet.
void CG_limcom_init() {}
