#include "Pellory/menu/RunningAppsList.h"

#include <QCollator>
#include <QString>
#include <algorithm>
#include <set>
#include <utility>

#include "CoreKit/system/AppInfo.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace RunningApps {

std::vector<Entry> pickable(const std::vector<platform::RunningApplication>& running, std::string_view excluding) {
    std::vector<Entry> entries;
    std::set<std::string> seen;
    // Every process of an app is listed; only those with a desktop entry and a name are ones a
    // user would pick, and each once.
    for (const auto& app : running) {
        if (!app.bundleIdentifier || *app.bundleIdentifier == excluding || !app.localizedName) continue;
        if (!seen.insert(*app.bundleIdentifier).second) continue;
        entries.push_back({*app.bundleIdentifier, *app.localizedName});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return entries;
}

std::vector<Entry> userFacing() {
    return pickable(platform::workspace()->runningApplications(), AppInfo::bundleIdentifier());
}

}  // namespace RunningApps

void RunningAppsList::refresh() {
    reads_.ask([] { return RunningApps::userFacing(); },
               [this](std::vector<RunningApps::Entry> entries) { answered(std::move(entries)); });
}

void RunningAppsList::answered(std::vector<RunningApps::Entry> entries) {
    if (entries_ == entries) return;
    entries_ = std::move(entries);
    changed.emit();
}

}  // namespace pellory
