#include "PlatformKit/foundation/BackendChoice.h"

#include <cstddef>
#include <mutex>
#include <utility>

namespace pellory::platform {

namespace {

struct NotedChoices {
    std::mutex mutex;
    std::array<BackendChoice, allServices.size()> choices;
};

NotedChoices& notedChoices() {
    static NotedChoices noted;
    return noted;
}

}  // namespace

std::string_view name(Service service) {
    switch (service) {
    case Service::windows: return "windows";
    case Service::shortcuts: return "shortcuts";
    case Service::keystrokes: return "keystrokes";
    case Service::clipboard: return "clipboard";
    }
    return {};
}

void noteBackend(Service service, BackendChoice choice) {
    auto& noted = notedChoices();
    const std::scoped_lock lock(noted.mutex);
    noted.choices.at(static_cast<std::size_t>(service)) = std::move(choice);
}

BackendChoice backendChoice(Service service) {
    auto& noted = notedChoices();
    const std::scoped_lock lock(noted.mutex);
    auto choice = noted.choices.at(static_cast<std::size_t>(service));
    if (choice.backend.empty()) return {"none", "Nothing chose a backend for the " + std::string(name(service)) + "."};
    return choice;
}

}  // namespace pellory::platform
