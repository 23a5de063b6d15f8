#pragma once
// The settings portal's org.freedesktop.appearance color-scheme, read on the session bus: a short
// call that starts nothing; nothing when the portal does not answer. The program installs it with
// platform::installPortalColorSchemeReader at start.
#include <cstdint>
#include <optional>

namespace pellory::platform {

std::optional<std::uint32_t> readPortalColorScheme();

}  // namespace pellory::platform
