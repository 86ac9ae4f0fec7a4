// Placeholders for engine functions whose modules are not built in yet. Each
// is deleted from here when its real function lands.
#include "mixd.h"

// Echo-canceller library start-up: nothing to report yet.
void eaec_lib_init() {}
// Limiter-compressor models start-up: no models yet.
void CG_limcom_init() {}
