#include "Pellory/app/ClipboardWiring.h"

#include "ActionKit/ActionRunner.h"
#include "ClipboardKit/ClipboardMonitor.h"
#include "CoreKit/settings/AppSettings.h"
#include "Pellory/app/AppCoordinator.h"

namespace pellory {

void wireClipboard(AppCoordinator& coordinator) {
    std::weak_ptr<ClipboardMonitor> weakClipboard = coordinator.clipboard();
    std::weak_ptr<AppSettings> weakSettings = coordinator.settings();
    coordinator.clipboard()->onChange = [weakClipboard, weakSettings] {
        auto clipboard = weakClipboard.lock();
        auto settings = weakSettings.lock();
        if (!clipboard || !settings) return;
        settings->setClipboardEnabled(clipboard->isEnabled());
        settings->setClipboardMaximumItems(clipboard->policy().maximumItems);
        settings->setClipboardClearOnQuit(clipboard->policy().clearOnQuit);
    };
    std::weak_ptr<AppCoordinator> weakCoordinator = coordinator.shared_from_this();
    coordinator.actions()->onShowClipboard = [weakCoordinator] {
        if (auto self = weakCoordinator.lock()) self->showClipboard();
    };
    coordinator.addParticipant({
        .name = "clipboard history",
        .quit =
            [weakClipboard] {
                auto clipboard = weakClipboard.lock();
                if (!clipboard) return;
                clipboard->forgetOnQuit();
                // The history's writes run on its own queue; the program must not end under them.
                clipboard->waitUntilStored();
            },
    });
}

}  // namespace pellory
