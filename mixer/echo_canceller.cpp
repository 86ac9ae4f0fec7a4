// Echo canceller: a stand-in until the echo-canceller library is built in.
#include "echo_canceller.h"

// Nothing to start yet.
void eaec_lib_init() {}
