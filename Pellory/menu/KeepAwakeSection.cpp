#include "Pellory/menu/KeepAwakeSection.h"

#include <QMenu>
#include <optional>
#include <string>

#include "AwakeKit/AwakeController.h"
#include "CoreKit/system/AppInfo.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/RunningAppsList.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/dispatch/Clock.h"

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

void appendKeepAwakeSection(QMenu& menu, const MenuContext& context, const std::shared_ptr<AwakeController>& awake,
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
    // The list last read; a fresh one is on its way whenever the menu opens.
    const RunningAppsList* list = context.runningApps.get();
    if (list && !list->entries()) {
        MenuRows::addText(*apps, "Checking\u2026");
        return;
    }
    if (!list || list->entries()->empty()) {
        MenuRows::addText(*apps, "No apps available");
        return;
    }
    for (const auto& entry : *list->entries())
        MenuRows::addItem(*apps, entry.name, [weak, &toast, entry] {
            if (auto self = weak.lock())
                start(*self, AwakeSession::whileAppRunning(entry.bundleID, entry.name), toast, std::nullopt);
        });
}

}  // namespace pellory
