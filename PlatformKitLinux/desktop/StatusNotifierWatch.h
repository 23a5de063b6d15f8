#pragma once
// The status-notifier watcher on the session bus, followed on a thread of its own: asked once
// whether it has an owner, then told each change of owner, so a tray or bar that starts after the
// program (or restarts) is seen, and the program's item registers with it then.
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/desktop/TrayWatcher.h"

namespace pellory::platform {

class StatusNotifierWatch final : public TrayWatcher {
public:
    // `busAddress` replaces the session bus.
    static std::shared_ptr<StatusNotifierWatch> follow(std::optional<std::string> busAddress = std::nullopt);
    ~StatusNotifierWatch() override;
    StatusNotifierWatch(const StatusNotifierWatch&) = delete;
    StatusNotifierWatch& operator=(const StatusNotifierWatch&) = delete;

    std::optional<bool> present() const override { return present_; }

    struct Bus;

private:
    StatusNotifierWatch() = default;
    // Main thread only.
    void take(bool present);

    std::optional<bool> present_;
    std::shared_ptr<Bus> bus_;
    std::shared_ptr<StatusNotifierWatch*> alive_;
};

}  // namespace pellory::platform
