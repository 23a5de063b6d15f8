#pragma once
// The DNS servers this machine asks, from the resolver configuration: /etc/resolv.conf and,
// where systemd-resolved answers on its local stub, the upstream servers it lists in
// /run/systemd/resolve/resolv.conf. The one reader for everything that needs them.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pellory::platform::net {

// The "nameserver" addresses of a resolv.conf text, in order, without a zone suffix; comments
// ("#" or ";") and other lines are skipped.
std::vector<std::string> nameservers(std::string_view resolvConf);
// Both files under `root`, each address once, /etc/resolv.conf's first; missing files add nothing.
std::vector<std::string> configuredDNSServers(const std::filesystem::path& root = "/");

}  // namespace pellory::platform::net
