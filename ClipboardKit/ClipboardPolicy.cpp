#include "ClipboardKit/ClipboardPolicy.h"

#include <algorithm>

namespace pellory {

const std::set<std::string, std::less<>>& ClipboardPolicy::defaultExclusions() {
    static const std::set<std::string, std::less<>> exclusions = {
        "com.agilebits.onepassword7", "com.1password.1password", "com.bitwarden.desktop", "org.keepassxc.keepassxc",
        "com.apple.keychainaccess",   "in.sinew.Enpass-Desktop", "com.dashlane.Dashlane", "com.lastpass.LastPass",
    };
    return exclusions;
}

ClipboardPolicy::Decision ClipboardPolicy::decide(const std::vector<std::string>& types,
                                                  const std::optional<std::string>& sourceBundleID,
                                                  std::size_t textLength) const {
    const bool marked = std::any_of(types.begin(), types.end(), [](const std::string& type) {
        return std::find(ClipboardMarker::all.begin(), ClipboardMarker::all.end(), type) != ClipboardMarker::all.end();
    });
    if (marked) return SkipConcealed{};
    if (sourceBundleID && excludedBundleIDs.contains(*sourceBundleID)) return SkipExcludedApp{*sourceBundleID};
    if (textLength == 0) return SkipEmpty{};
    if (textLength > maximumTextLength) return SkipTooLarge{};
    return Record{};
}

}  // namespace pellory
