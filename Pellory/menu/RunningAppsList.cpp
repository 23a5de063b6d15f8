#include "Pellory/menu/RunningAppsList.h"

#include <QCollator>
#include <QString>
#include <algorithm>
#include <set>
#include <utility>

#include "CoreKit/system/AppInfo.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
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
    if (reading_) {
        readAgain_ = true;
        return;
    }
    reading_ = true;
    platform::GlobalQueue::shared(platform::Qos::userInitiated).async([weak = weak_from_this()] {
        auto entries = RunningApps::userFacing();
        platform::mainQueue().async([weak, entries = std::move(entries)]() mutable {
            if (auto self = weak.lock()) self->answered(std::move(entries));
        });
    });
}

void RunningAppsList::answered(std::vector<RunningApps::Entry> entries) {
    reading_ = false;
    if (std::exchange(readAgain_, false)) refresh();
    if (entries_ == entries) return;
    entries_ = std::move(entries);
    changed.emit();
}

}  // namespace pellory
