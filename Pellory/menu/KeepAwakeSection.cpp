#include "Pellory/menu/KeepAwakeSection.h"

#include <QCollator>
#include <QMenu>
#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "AwakeKit/AwakeController.h"
#include "CoreKit/system/AppInfo.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace {

std::string lowercased(std::string text) { return QString::fromStdString(text).toLower().toStdString(); }

std::string statusLine(const AwakeController& awake, const AwakeSession& session) {
    if (const auto remaining = awake.remainingDisplayString()) return "On \u2014 " + *remaining + " remaining";
    return "On \u2014 " + lowercased(session.description());
}

// Starts a session and says so only when the hold was taken; a refusal shows the system's reason.
void start(AwakeController& awake, const AwakeSession& session, Toast& toast,
           const std::optional<std::string>& confirmation) {
    const auto* app = std::get_if<AwakeSession::WhileAppRunning>(&session.kind);
    const std::optional<std::string> appName = app ? std::optional(app->name) : std::nullopt;
    // The controller calls back itself, so it is there; the toast outlives it.
    awake.start(awake.mode(), session,
                [&awake, &toast, confirmation, appName,
                 failureBefore = awake.lastFailure()](AwakeController::StartOutcome outcome) {
                    if (outcome == AwakeController::StartOutcome::superseded) return;
                    if (outcome == AwakeController::StartOutcome::held) {
                        if (confirmation) toast.show("Keep Awake on", Toast::Kind::done, confirmation);
                        return;
                    }
                    std::string reason;
                    if (awake.lastFailure() && (!appName || awake.lastFailure() != failureBefore))
                        reason = *awake.lastFailure();
                    else if (appName)
                        reason = *appName + " is no longer running.";
                    else
                        reason = "The system did not say why.";
                    toast.show("Keep Awake could not turn on", Toast::Kind::warning, reason);
                });
}

}  // namespace

void appendKeepAwakeSection(QMenu& menu, const MenuContext&, const std::shared_ptr<AwakeController>& awake,
                            Toast& toast) {
    MenuRows::addHeader(menu, "Keep Awake");
    std::weak_ptr<AwakeController> weak = awake;
    if (awake->isActive() && awake->session()) {
        MenuRows::addText(menu, statusLine(*awake, *awake->session()));
        MenuRows::addItem(menu, "Turn Off", [weak, &toast] {
            auto self = weak.lock();
            if (!self) return;
            self->stop();
            toast.show("Keep Awake off", Toast::Kind::done, "The computer can sleep again");
        });
        return;
    }

    QMenu* turnOn = MenuRows::addSubmenu(menu, "Turn On");
    turnOn->menuAction()->setObjectName(QStringLiteral("keepAwakeTurnOn"));
    for (AwakeDuration duration : allAwakeDurations) {
        const std::string label = displayName(duration);
        MenuRows::addItem(*turnOn, label, [weak, &toast, duration, label] {
            auto self = weak.lock();
            if (!self) return;
            const auto until = platform::clock()->now() + std::chrono::seconds(rawValue(duration));
            start(*self, AwakeSession::until(until), toast, "For " + lowercased(label));
        });
    }
    turnOn->addSeparator();
    MenuRows::addItem(*turnOn, "Indefinitely", [weak, &toast] {
        if (auto self = weak.lock()) start(*self, AwakeSession::indefinite(), toast, "Until you turn it off");
    });
    turnOn->addSeparator();
    QMenu* apps = MenuRows::addSubmenu(*turnOn, "While an App Is Running");
    apps->menuAction()->setObjectName(QStringLiteral("keepAwakeWhileApp"));
    const auto entries = RunningApps::userFacing();
    if (entries.empty()) MenuRows::addText(*apps, "No apps available");
    for (const auto& entry : entries)
        MenuRows::addItem(*apps, entry.name, [weak, &toast, entry] {
            if (auto self = weak.lock())
                start(*self, AwakeSession::whileAppRunning(entry.bundleID, entry.name), toast, std::nullopt);
        });
}

namespace RunningApps {

std::vector<Entry> userFacing() {
    const std::string own = AppInfo::bundleIdentifier();
    std::vector<Entry> entries;
    std::set<std::string> seen;
    // Only applications with a desktop entry and a name are ones a user would pick.
    for (const auto& app : platform::workspace()->runningApplications()) {
        if (!app.bundleIdentifier || *app.bundleIdentifier == own || !app.localizedName) continue;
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

}  // namespace RunningApps

}  // namespace pellory
