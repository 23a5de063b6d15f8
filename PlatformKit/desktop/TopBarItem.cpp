#include "PlatformKit/desktop/TopBarItem.h"

#include <mutex>

namespace pellory::platform {
namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<TopBarItem> item;
};

Installed& installed() {
    static auto& instance = *new Installed;
    return instance;
}

}  // namespace

std::shared_ptr<TopBarItem> topBarItem() {
    std::lock_guard lock(installed().mutex);
    return installed().item;
}

void installTopBarItem(std::shared_ptr<TopBarItem> item) {
    std::lock_guard lock(installed().mutex);
    installed().item = std::move(item);
}

}  // namespace pellory::platform
