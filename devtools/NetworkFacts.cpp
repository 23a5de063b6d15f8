#include "devtools/NetworkFacts.h"

#include "PlatformKit/files/Files.h"
#include "PlatformKit/net/NetworkInterfaces.h"
#include "PlatformKit/net/ResolverConfiguration.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <sstream>

namespace pellory {
namespace {

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> found;
    std::istringstream stream{std::string(line)};
    for (std::string word; stream >> word;) found.push_back(word);
    return found;
}

std::vector<std::string_view> factLines(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        found.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return found;
}

std::optional<std::uint32_t> hexWord(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

bool operator==(const NetworkFacts& a, const NetworkFacts& b) {
    return a.router == b.router && a.dnsServers == b.dnsServers &&
           std::equal(a.addresses.begin(), a.addresses.end(), b.addresses.begin(), b.addresses.end(),
                      [](const auto& x, const auto& y) { return x.address == y.address; });
}

std::optional<std::string> NetworkFacts::parseDefaultRouter(std::string_view routeTable) {
    constexpr std::uint32_t up = 0x1, gateway = 0x2;
    std::optional<std::string> best;
    std::optional<unsigned long> bestMetric;
    for (const auto line : factLines(routeTable)) {
        const auto fields = words(line);
        if (fields.size() < 8) continue;
        const auto destination = hexWord(fields[1]);
        const auto via = hexWord(fields[2]);
        const auto flags = hexWord(fields[3]);
        const auto mask = hexWord(fields[7]);
        unsigned long metric = 0;
        if (!destination || !via || !flags || !mask || *destination != 0 || *mask != 0) continue;
        if ((*flags & (up | gateway)) != (up | gateway)) continue;
        if (std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), metric).ec != std::errc()) continue;
        if (bestMetric && metric >= *bestMetric) continue;
        // The table writes the address in the kernel's byte order, which is little-endian here.
        const std::uint32_t address = *via;
        best = fmt::format("{}.{}.{}.{}", address & 0xff, (address >> 8) & 0xff, (address >> 16) & 0xff,
                           (address >> 24) & 0xff);
        bestMetric = metric;
    }
    return best;
}

NetworkFacts NetworkFacts::read(const std::filesystem::path& root) {
    NetworkFacts facts;
    for (const auto& entry : platform::interfaceAddresses())
        if (entry.up && !entry.loopback && entry.ipv4) facts.addresses.push_back({entry.name, entry.numericHost});
    if (const auto table = platform::files::readFile(root / "proc/net/route", platform::files::largestSettingsFile))
        facts.router = parseDefaultRouter(*table);
    // With systemd-resolved, /etc/resolv.conf names only its local stub; the servers it asks are
    // in its own file.
    for (const auto* file : {"run/systemd/resolve/resolv.conf", "etc/resolv.conf"}) {
        if (const auto text = platform::files::readFile(root / file, platform::files::largestSettingsFile)) {
            facts.dnsServers = platform::net::nameservers(*text);
            break;
        }
    }
    return facts;
}

}  // namespace pellory
