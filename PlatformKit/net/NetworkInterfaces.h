#pragma once
// This machine's own names and addresses: the interface list (getifaddrs) and the host name.
#include <string>
#include <vector>

namespace pellory::platform {

struct InterfaceAddress {
    std::string name;  // the interface, e.g. "enp3s0"
    bool up = false;
    bool loopback = false;
    bool ipv4 = false;        // else IPv6
    std::string numericHost;  // "192.168.1.20", "fe80::1%enp3s0"

    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// Every IPv4 and IPv6 address of every interface, in the system's order; empty when the list
// cannot be read.
std::vector<InterfaceAddress> interfaceAddresses();

// The machine's host name; empty when it cannot be read.
std::string hostName();

}  // namespace pellory::platform
