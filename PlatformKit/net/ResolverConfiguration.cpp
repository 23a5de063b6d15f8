#include "PlatformKit/net/ResolverConfiguration.h"

#include <algorithm>
#include <sstream>

#include "PlatformKit/files/Files.h"

namespace pellory::platform::net {

std::vector<std::string> nameservers(std::string_view text) {
    std::vector<std::string> found;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        if (!(words >> keyword) || keyword != "nameserver" || !(words >> address)) continue;
        if (address.starts_with('#') || address.starts_with(';')) continue;
        if (auto zone = address.find('%'); zone != std::string::npos) address.erase(zone);
        if (!address.empty()) found.push_back(address);
    }
    return found;
}

std::vector<std::string> configuredDNSServers(const std::filesystem::path& root) {
    std::vector<std::string> servers;
    for (const char* file : {"etc/resolv.conf", "run/systemd/resolve/resolv.conf"}) {
        const auto text = files::readFile(root / file, files::largestSettingsFile);
        if (!text) continue;
        for (auto& address : nameservers(*text))
            if (std::find(servers.begin(), servers.end(), address) == servers.end())
                servers.push_back(std::move(address));
    }
    return servers;
}

}  // namespace pellory::platform::net
