#pragma once
// Whether the desktop keeps a tray watcher, with which a program's tray item registers to be
// shown: the status-notifier watcher a tray or bar owns on the session bus. It may come after the
// program (a panel that starts late, a bar restarted) and go again, so it is followed, never read
// once. Main thread.
#include <memory>
#include <optional>

#include "PlatformKit/dispatch/Signal.h"

namespace pellory::platform {

class TrayWatcher {
public:
    virtual ~TrayWatcher() = default;
    // As last seen; nothing before the first look at the bus has answered.
    virtual std::optional<bool> present() const = 0;
    // Emitted on the main queue after present() changed.
    Signal<> changed;
};

// The installed one; nothing where the program follows no tray watcher.
std::shared_ptr<TrayWatcher> trayWatcher();
void installTrayWatcher(std::shared_ptr<TrayWatcher> watcher);

}  // namespace pellory::platform
