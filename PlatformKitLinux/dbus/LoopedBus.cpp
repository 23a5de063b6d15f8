#include "PlatformKitLinux/dbus/LoopedBus.h"

#include <future>
#include <utility>

namespace pellory::platform::dbus {

int LoopedBus::open(const std::optional<std::string>& address) {
    const auto opened = openBus(address, BusKind::user);
    bus_ = opened.bus;
    return opened.bus ? 0 : opened.error;
}

void LoopedBus::match(const char* sender, const char* path, const char* interface, const char* member,
                      sd_bus_message_handler_t handler, void* userdata) {
    sd_bus_slot* slot = nullptr;
    if (bus_ && sd_bus_match_signal(bus_, &slot, sender, path, interface, member, handler, userdata) >= 0)
        matches_.push_back(slot);
}

void LoopedBus::serve() {
    if (!bus_) return;
    readable_ = loop_->addFileDescriptorSource(sd_bus_get_fd(bus_), [this] { process(); });
    process();
}

void LoopedBus::process() {
    while (bus_ && sd_bus_process(bus_, nullptr) > 0) {}
}

void LoopedBus::endOnItsLoop(std::shared_ptr<void> holder, std::function<void()> last) {
    auto loop = std::move(loop_);
    auto* running = loop.get();
    running->perform([this, holder = std::move(holder), loop = std::move(loop), last = std::move(last)]() mutable {
        readable_.disconnect();
        for (auto* slot : matches_) sd_bus_slot_unref(slot);
        matches_.clear();
        if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
        if (last) last();
        loop.reset();
    });
}

void LoopedBus::waitUntilIdle() {
    std::promise<void> done;
    loop_->perform([this, &done] {
        if (bus_) {
            sd_bus_message* reply = nullptr;
            if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer",
                                   "Ping", nullptr, &reply, "") >= 0)
                sd_bus_message_unref(reply);
            process();
        }
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace pellory::platform::dbus
