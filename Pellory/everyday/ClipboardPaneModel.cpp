#include "Pellory/everyday/ClipboardPaneModel.h"

#include "ClipboardKit/ClipboardItem.h"

namespace pellory::ClipboardPaneModel {

Content content(bool isEnabled, bool hasItems, bool hasResults) {
    if (!isEnabled) return Content::off;
    if (!hasItems) return Content::empty;
    return hasResults ? Content::listing : Content::noMatch;
}

std::string keepLastText(int maximumItems) { return "Keep the last " + std::to_string(maximumItems) + " copies"; }

std::string exclusionsText(const std::vector<std::string>& knownApps) {
    std::string names;
    for (std::size_t i = 0; i < knownApps.size(); ++i) {
        if (i > 0) names += i + 1 == knownApps.size() ? " and " : ", ";
        names += knownApps[i];
    }
    return "Pellory honours the markers password managers put on a private copy (KDE’s password-manager hint and the "
           "“concealed” type), and additionally ignores copies made in " +
           std::to_string(knownApps.size()) + " known password apps (" + names +
           ") — because not all of them set a marker reliably.";
}

std::string noMatchDescription(std::string_view query) {
    return "Nothing copied matches “" + std::string(query) + "”.";
}

std::string footerText(const std::optional<std::string>& lastSkipReason) {
    return lastSkipReason ? *lastSkipReason : std::string(hint);
}

std::vector<std::string> metaParts(const ClipboardItem& item, platform::WallTime now) {
    std::vector<std::string> parts;
    if (item.sourceAppName) parts.push_back(*item.sourceAppName);
    parts.push_back(relativeTime(item.copiedAt, now));
    if (const auto lines = item.lineCount(); lines >= 2) parts.push_back(std::to_string(lines) + " lines");
    return parts;
}

std::string relativeTime(platform::WallTime then, platform::WallTime now) {
    using namespace std::chrono;
    const auto age = duration_cast<seconds>(now - then).count();
    if (age < 60) return "now";
    if (age < 3600) return std::to_string(age / 60) + " min ago";
    if (age < 86400) return std::to_string(age / 3600) + " hr ago";
    const auto days = age / 86400;
    return std::to_string(days) + (days == 1 ? " day ago" : " days ago");
}

}  // namespace pellory::ClipboardPaneModel
