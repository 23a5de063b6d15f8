#pragma once
// Who the running program is, read afresh from the main bundle on every call.
#include <filesystem>
#include <string>

namespace pellory::AppInfo {

inline constexpr const char* fallbackBundleIdentifier = "com.veskor.pellory";

// The bundle's identifier, or fallbackBundleIdentifier when it has none.
std::string bundleIdentifier();
std::string displayName();    // "CFBundleName", else "Pellory"
std::string version();        // "CFBundleShortVersionString", else "0.0.0"
std::string build();          // "CFBundleVersion", else "0"
std::string versionString();  // "<version> (<build>)"

// The support folder, $XDG_DATA_HOME/<bundle identifier>, where the program keeps its files and
// its diagnostic log; the one place that says where it is. Creates nothing.
std::filesystem::path supportDirectory();

}  // namespace pellory::AppInfo
