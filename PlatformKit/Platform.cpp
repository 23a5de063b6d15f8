#include "PlatformKit/Platform.h"

#include <stdexcept>

namespace pellory::platform {

namespace {

// An empty slot's reader raises its error; here that only means the slot is empty.
template <class Read>
auto readOrEmpty(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

}  // namespace

Backends installedBackends() {
    Backends backends;
#define PELLORY_READ_SLOT(Interface, member, read, put) backends.member = readOrEmpty([] { return read(); });
    PELLORY_PLATFORM_BACKEND_SLOTS(PELLORY_READ_SLOT)
#undef PELLORY_READ_SLOT
    return backends;
}

void install(const Backends& backends) {
#define PELLORY_INSTALL_SLOT(Interface, member, read, put) \
    if (backends.member) put(backends.member);
    PELLORY_PLATFORM_BACKEND_SLOTS(PELLORY_INSTALL_SLOT)
#undef PELLORY_INSTALL_SLOT
}

void restore(const Backends& backends) {
#define PELLORY_RESTORE_SLOT(Interface, member, read, put) put(backends.member);
    PELLORY_PLATFORM_BACKEND_SLOTS(PELLORY_RESTORE_SLOT)
#undef PELLORY_RESTORE_SLOT
}

std::vector<std::string> emptySlots(const Backends& backends) {
    std::vector<std::string> empty;
#define PELLORY_CHECK_SLOT(Interface, member, read, put) \
    if (!backends.member) empty.emplace_back(#member);
    PELLORY_PLATFORM_BACKEND_SLOTS(PELLORY_CHECK_SLOT)
#undef PELLORY_CHECK_SLOT
    return empty;
}

}  // namespace pellory::platform
