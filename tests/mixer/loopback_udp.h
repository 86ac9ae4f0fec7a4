// A UDP socket on an ephemeral port of 127.0.0.1, for the tests that receive
// what the code under test sends.
#pragma once

#include <netinet/in.h>

// The socket's descriptor, with its address in *addr; -1 when it cannot be made.
int loopback_udp_socket(sockaddr_in *addr);
