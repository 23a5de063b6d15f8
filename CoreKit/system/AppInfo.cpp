#include "CoreKit/system/AppInfo.h"

#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/files/Files.h"

namespace pellory::AppInfo {
namespace {

// Only a text value counts; a missing key or a value of another kind gives the fallback.
std::string infoText(const char* key, const char* fallback) {
    if (auto bundle = platform::mainBundle()) {
        if (auto value = bundle->infoValue(key)) {
            if (const auto* text = value->as<std::string>()) return *text;
        }
    }
    return fallback;
}

}  // namespace

std::string bundleIdentifier() {
    if (auto bundle = platform::mainBundle()) {
        // An empty identifier would name the data folder itself, so it counts as none.
        if (auto identifier = bundle->identifier(); identifier && !identifier->empty()) return *identifier;
    }
    return fallbackBundleIdentifier;
}

std::string displayName() { return infoText("CFBundleName", "Pellory"); }

std::string version() { return infoText("CFBundleShortVersionString", "0.0.0"); }

std::string build() { return infoText("CFBundleVersion", "0"); }

std::string versionString() { return version() + " (" + build() + ")"; }

std::filesystem::path supportDirectory() {
    return platform::files::supportDirectory().parent_path() / bundleIdentifier();
}

}  // namespace pellory::AppInfo
