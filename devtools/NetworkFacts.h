#pragma once
// The basic facts of this computer's network: the IPv4 address of each interface that is up, the
// default router and the DNS servers in use. Read afresh each time; nothing is watched.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellory {

struct NetworkFacts {
    struct Address {
        std::string interface;
        std::string address;  // dotted decimal
        friend bool operator==(const Address&, const Address&) = default;
    };

    // Interfaces that are up, loopback left out, IPv4 only, in the system's order.
    std::vector<Address> addresses;
    std::optional<std::string> router;
    std::vector<std::string> dnsServers;

    // `root` stands for "/" so that fixture trees can hold the routing table and resolver files.
    static NetworkFacts read(const std::filesystem::path& root = "/");
    // The gateway of the default IPv4 route with the lowest metric, from /proc/net/route.
    static std::optional<std::string> parseDefaultRouter(std::string_view routeTable);

    // Interface names do not count: the same addresses under other names are the same facts.
    friend bool operator==(const NetworkFacts& a, const NetworkFacts& b);
};

}  // namespace pellory
