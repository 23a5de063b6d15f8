#pragma once
// Who the running program is, read afresh from the main bundle on every call.
#include <string>

namespace pellory::AppInfo {

inline constexpr const char* fallbackBundleIdentifier = "com.veskor.pellory";

// The bundle's identifier, or fallbackBundleIdentifier when it has none.
std::string bundleIdentifier();
std::string displayName();    // "CFBundleName", else "Pellory"
std::string version();        // "CFBundleShortVersionString", else "0.0.0"
std::string build();          // "CFBundleVersion", else "0"
std::string versionString();  // "<version> (<build>)"

}  // namespace pellory::AppInfo
