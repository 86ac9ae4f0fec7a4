#include "loopback_udp.h"

#include <arpa/inet.h>
#include <map>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A socket bound to an ephemeral port of `address`: its descriptor, with the
// address and port in *bound; -1 when it cannot be made.
int bound_udp_socket(in_addr_t address, sockaddr_in *bound)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) < 0) {
        close(fd);
        return -1;
    }
    *bound = a;
    return fd;
}

} // namespace

int loopback_udp_socket(sockaddr_in *addr)
{
    return bound_udp_socket(INADDR_LOOPBACK, addr);
}

uint16_t test_udp_port(int n)
{
    static std::map<int, uint16_t> ports;
    auto known = ports.find(n);
    if (known != ports.end())
        return known->second;
    for (int attempt = 0; attempt < 100; attempt++) {
        // Bound on every address: the port is free on 127.0.0.x as a whole.
        sockaddr_in a{};
        int fd = bound_udp_socket(INADDR_ANY, &a);
        if (fd < 0)
            break;
        close(fd);
        uint16_t port = ntohs(a.sin_port);
        bool taken = false;
        for (const auto &given : ports)
            taken |= given.second == port;
        if (!taken)
            return ports[n] = port;
    }
    throw std::runtime_error("no free UDP port");
}

std::string test_udp_address(const char *host, int n)
{
    return std::string(host) + ":" + std::to_string(test_udp_port(n));
}
