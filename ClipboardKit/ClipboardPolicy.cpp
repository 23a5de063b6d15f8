#include "ClipboardKit/ClipboardPolicy.h"

#include <algorithm>

namespace pellory {

const std::vector<ClipboardPolicy::PasswordManager>& ClipboardPolicy::passwordManagers() {
    // Desktop-entry ids as each packaging names them: the distribution's package (older names
    // too), Flathub's application id and the Snap Store's "<snap>_<app>".
    static const std::vector<PasswordManager> managers = {
        {"KeePassXC", {"org.keepassxc.KeePassXC", "keepassxc", "keepassxc_keepassxc"}},
        {"KeePass 2", {"keepass2", "org.keepass.KeePass", "keepass2_keepass2"}},
        {"Bitwarden", {"bitwarden", "com.bitwarden.desktop", "bitwarden_bitwarden"}},
        {"1Password", {"1password", "com.onepassword.OnePassword", "1password_1password"}},
        {"Enpass", {"enpass", "io.enpass.Enpass", "enpass_enpass"}},
        {"Proton Pass", {"proton-pass", "me.proton.Pass", "proton-pass_proton-pass"}},
        {"Passwords and Keys", {"org.gnome.seahorse.Application", "seahorse"}},
        {"KWallet Manager", {"org.kde.kwalletmanager", "org.kde.kwalletmanager5", "kwalletmanager5"}},
    };
    return managers;
}

const std::set<std::string, std::less<>>& ClipboardPolicy::defaultExclusions() {
    static const std::set<std::string, std::less<>> exclusions = [] {
        std::set<std::string, std::less<>> ids;
        for (const auto& manager : passwordManagers()) ids.insert(manager.desktopEntryIDs.begin(), manager.desktopEntryIDs.end());
        return ids;
    }();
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
