// UDP sockets and ports of 127.0.0.1 for unit tests. These run on the host's
// network stack, beside other tests and other runs of the suite, so they name
// no fixed port: each is chosen free at run time.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>

// A socket on an ephemeral port of 127.0.0.1, for the tests that receive
// what the code under test sends: its descriptor, with its address in *addr;
// -1 when it cannot be made.
int loopback_udp_socket(sockaddr_in *addr);

// The port a test calls n, for code under test that binds ports itself: one
// that no socket of this host was bound to when n was first asked for, the
// same for every later call with n and never the one of another n.
uint16_t test_udp_port(int n);

// "HOST:PORT" with the port a test calls n.
std::string test_udp_address(const char *host, int n);
