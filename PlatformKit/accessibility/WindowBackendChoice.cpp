#include "PlatformKit/accessibility/WindowBackendChoice.h"

#include <mutex>

namespace pellory::platform {

namespace {

struct NotedChoice {
    std::mutex mutex;
    WindowBackendChoice choice{"none", "No window backend was chosen."};
};

NotedChoice& notedChoice() {
    static NotedChoice noted;
    return noted;
}

}  // namespace

void noteWindowBackend(WindowBackendChoice choice) {
    auto& noted = notedChoice();
    const std::scoped_lock lock(noted.mutex);
    noted.choice = std::move(choice);
}

WindowBackendChoice windowBackend() {
    auto& noted = notedChoice();
    const std::scoped_lock lock(noted.mutex);
    return noted.choice;
}

}  // namespace pellory::platform
