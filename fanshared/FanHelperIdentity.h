#pragma once
// The names both the program and its privileged fan helper agree on, and the requirements each
// pins the other to.
#include <optional>
#include <string>
#include <string_view>

namespace pellory::FanHelperIdentity {

// The helper's own identifier, also its embedded signing identifier.
inline constexpr std::string_view label = "com.veskor.pellory.fanhelper";
// The socket the helper listens on, in a folder only root can write.
inline constexpr std::string_view socketPath = "/run/pellory/fanhelper.sock";
inline constexpr std::string_view signingIdentifier = "com.veskor.pellory.fanhelper";
// The systemd system service that runs the helper.
inline constexpr std::string_view unitName = "com.veskor.pellory.fanhelper.service";
// The socket unit that systemd listens on for the helper, starting the service on a connection.
inline constexpr std::string_view socketUnitName = "com.veskor.pellory.fanhelper.socket";
inline constexpr std::string_view executableName = "PelloryFanHelper";
// The helper's path relative to the folder of the program's executable.
inline constexpr std::string_view bundleProgram = "PelloryFanHelper";
inline constexpr std::string_view appIdentifier = "com.veskor.pellory";
inline constexpr std::string_view teamPlaceholder = "__TEAM_ID__";

// What the running helper must meet: our team's code with the helper's identifier.
std::optional<std::string> helperRequirement(const std::optional<std::string>& team);
// What a client must meet for the helper to serve it: our team's program, at this build or later.
std::optional<std::string> clientRequirement(const std::optional<std::string>& team, std::string_view minimumBuild);

}  // namespace pellory::FanHelperIdentity
