#include "PlatformKit/workspace/Workspace.h"

#include "PlatformKit/BackendSlot.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory::platform {

std::string WorkspaceError::description() const {
    std::string sentence;
    switch (kind) {
    case Kind::notInstalled: sentence = "No installed application has that identifier."; break;
    case Kind::launchFailed: sentence = "The application could not be launched."; break;
    case Kind::unsupported: sentence = "This desktop cannot do that."; break;
    }
    if (!detail.empty()) {
        sentence.pop_back();
        sentence += ": " + detail;
        if (sentence.back() != '.') sentence += '.';
    }
    return sentence;
}

std::function<void(std::string, std::string)> Workspace::openFailureReporter() const {
    return [handler = openFailure_](std::string title, std::string reason) {
        mainQueue().async([handler, title = std::move(title), reason = std::move(reason)] {
            if (*handler) (*handler)(title, reason);
        });
    };
}

namespace {

BackendSlot<Workspace>& workspaceSlot() {
    static auto& instance = leakedSlot<Workspace>("Workspace");
    return instance;
}

}  // namespace

std::shared_ptr<Workspace> workspace() { return workspaceSlot().get(); }

void installWorkspace(std::shared_ptr<Workspace> workspace) { workspaceSlot().install(std::move(workspace)); }

std::shared_ptr<Workspace> installedWorkspace() {
    auto& slot = workspaceSlot();
    return slot.isFilled() ? slot.get() : nullptr;
}

}  // namespace pellory::platform
