#include "PlatformKitLinux/evdev/EvdevMultitouch.h"

#include <libevdev/libevdev.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "PlatformKit/log/Log.h"

namespace pellory::platform::evdev {

namespace {

const Logger& inputLog() {
    static const Logger logger("com.veskor.pellory", "input");
    return logger;
}

}  // namespace

// Shared with its reader thread, which may outlive a stop: stopping never waits for a callback.
class EvdevMultitouch::Device final : public MultitouchDevice {
public:
    Device(std::int32_t identifier, std::filesystem::path node) : identifier(identifier), node(std::move(node)) {}

    const std::int32_t identifier;

    struct Shared {
        std::mutex mutex;
        std::vector<ContactFrameCallback> callbacks;
        bool started = false;
        std::uint64_t generation = 0;  // a reader of an older generation ends
        std::int32_t frameNumber = 0;
        std::shared_ptr<Wakeup> wake;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // Guarded by the service's mutex: the node the device is at now, empty while it is away.
    std::filesystem::path node;

    // Requires shared->mutex. Opens the node before the start returns, so that every report
    // after a start reaches the reader.
    void startReader() {
        if (node.empty()) return;
        auto opened = OpenDevice::open(node);
        if (!opened) {
            inputLog().error("{public}", opened.error().description);
            return;
        }
        auto wake = std::make_shared<Wakeup>();
        shared->wake = wake;
        std::thread(read, identifier, std::move(*opened), shared, ++shared->generation, wake).detach();
    }

    static void deliver(Shared& shared, std::int32_t identifier, std::uint64_t generation,
                        const TouchpadFrames& frames) {
        std::vector<ContactFrameCallback> callbacks;
        std::int32_t number = 0;
        {
            std::lock_guard lock(shared.mutex);
            if (!shared.started || shared.generation != generation) return;
            callbacks = shared.callbacks;
            number = ++shared.frameNumber;
        }
        for (auto callback : callbacks)
            callback(identifier, frames.count() > 0 ? frames.records() : nullptr, frames.count(), frames.timestamp(),
                     number);
    }

    static void read(std::int32_t identifier, OpenDevice device, std::shared_ptr<Shared> shared,
                     std::uint64_t generation, std::shared_ptr<Wakeup> wake) {
        TouchpadFrames frames(device.touchpadAxes());
        const auto current = [&] {
            std::lock_guard lock(shared->mutex);
            return shared->started && shared->generation == generation;
        };
        while (current()) {
            pollfd fds[2] = {{device.fd(), POLLIN, 0}, {wake->fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents) continue;
            input_event event{};
            int rc = 0;
            while ((rc = libevdev_next_event(device.handle(), LIBEVDEV_READ_FLAG_NORMAL, &event)) >= 0) {
                if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                    // libevdev replays what the dropped reports changed; its slots then hold the truth.
                    frames.feed(event);
                    while (libevdev_next_event(device.handle(), LIBEVDEV_READ_FLAG_SYNC, &event) ==
                           LIBEVDEV_READ_STATUS_SYNC) {}
                    frames.resynchronise(device.slots(), device.currentSlot(), eventSeconds(event));
                    deliver(*shared, identifier, generation, frames);
                } else if (frames.feed(event)) {
                    deliver(*shared, identifier, generation, frames);
                }
            }
            if (rc == -ENODEV || (fds[0].revents & (POLLHUP | POLLERR))) {
                inputLog().info("The touchpad at {public} went away.", device.path().string());
                if (frames.unplug()) deliver(*shared, identifier, generation, frames);
                return;
            }
        }
    }
};

struct EvdevMultitouch::Watcher {
    FolderWatch watch;
    Wakeup wake;
    std::jthread thread;
    explicit Watcher(const std::filesystem::path& folder) : watch(folder) {}
};

EvdevMultitouch::EvdevMultitouch(std::filesystem::path folder, std::filesystem::path classFolder, Probe probe,
                                 GroupNameLookup groupName)
    : folder_(std::move(folder)),
      classFolder_(std::move(classFolder)),
      probe_(std::move(probe)),
      groupName_(std::move(groupName)) {}

EvdevMultitouch::~EvdevMultitouch() {
    if (watcher_) {
        watcher_->thread.request_stop();
        watcher_->wake.signal();
        watcher_->thread = {};
    }
    std::lock_guard lock(mutex_);
    for (auto& [identity, device] : devices_) {
        std::lock_guard deviceLock(device->shared->mutex);
        device->shared->started = false;
        if (device->shared->wake) device->shared->wake->signal();
    }
}

std::expected<EvdevMultitouch::ProbedDevice, OpenFailure> EvdevMultitouch::probeNode(
    const std::filesystem::path& node) {
    auto opened = OpenDevice::open(node);
    if (!opened) return std::unexpected(opened.error());
    return ProbedDevice{opened->capabilities(), opened->identity()};
}

bool EvdevMultitouch::look(const std::filesystem::path& node) {
    auto probed = probe_(node);
    std::lock_guard lock(mutex_);
    const bool touchpad = probed && classify(probed->capabilities).touchpad;
    if (probed || !probed.error().isPermission())
        refused_.erase(node);
    else
        refused_.insert(node);
    if (!touchpad) {
        // Gone, not readable (any more), or the number now names another device: whichever
        // touchpad was there is away.
        bool away = false;
        for (auto& [identity, device] : devices_) {
            if (device->node != node) continue;
            device->node.clear();
            away = true;
            inputLog().info("The touchpad at {public} is gone.", node.string());
        }
        return away;
    }
    auto& device = devices_[probed->identity];
    if (!device) {
        device = std::make_shared<Device>(nextIdentifier_++, node);
        inputLog().info("Found the touchpad {public} at {public}.", probed->capabilities.name, node.string());
        return true;
    }
    if (device->node == node) return false;
    device->node = node;
    inputLog().info("The touchpad {public} is back at {public}.", probed->capabilities.name, node.string());
    std::lock_guard deviceLock(device->shared->mutex);
    if (device->shared->started) device->startReader();
    return true;
}

bool EvdevMultitouch::surveyAccess() {
    std::vector<std::filesystem::path> refused;
    bool readable = false;
    {
        std::lock_guard lock(mutex_);
        refused.assign(refused_.begin(), refused_.end());
        readable = std::ranges::any_of(devices_, [](const auto& entry) { return !entry.second->node.empty(); });
    }
    // A touchpad that can be read serves the gestures, whatever the others refuse.
    std::optional<std::string> problem;
    if (!readable) {
        for (const auto& node : refused) {
            if (!isTouchpadNode(classFolder_, node)) continue;
            problem = unreadableTouchpadReason(nodeOwner(node), groupName_);
            break;
        }
    }
    std::lock_guard lock(mutex_);
    if (accessProblem_ == problem) return false;
    if (problem) inputLog().error("{public}", *problem);
    accessProblem_ = std::move(problem);
    return true;
}

void EvdevMultitouch::watch(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{watcher_->watch.fd(), POLLIN, 0}, {watcher_->wake.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (stop.stop_requested()) return;
        bool changed = false;
        for (const auto& node : watcher_->watch.drain()) changed = look(node) || changed;
        changed = surveyAccess() || changed;
        if (changed) devicesChanged_.emit();
    }
}

std::expected<void, MultitouchLoadError> EvdevMultitouch::load() {
    {
        std::lock_guard lock(mutex_);
        if (loaded_) return {};
    }
    // Watched before the first look, so that a node made in between is not missed.
    auto watcher = std::make_unique<Watcher>(folder_);
    for (const auto& node : eventNodes(folder_)) look(node);
    surveyAccess();
    std::lock_guard lock(mutex_);
    if (loaded_) return {};
    loaded_ = true;
    watcher_ = std::move(watcher);
    if (watcher_->watch.fd() < 0)
        inputLog().error("Touchpads plugged in later will not be seen: {public} cannot be watched.", folder_.string());
    else
        watcher_->thread = std::jthread([this](std::stop_token stop) { watch(stop); });
    return {};
}

Connection EvdevMultitouch::observeDevices(std::function<void()> handler) {
    return devicesChanged_.connect(std::move(handler));
}

std::optional<std::string> EvdevMultitouch::accessProblem() {
    std::lock_guard lock(mutex_);
    return accessProblem_;
}

std::optional<std::vector<std::shared_ptr<MultitouchDevice>>> EvdevMultitouch::createDeviceList() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<MultitouchDevice>> list;
    for (const auto& [identity, device] : devices_)
        if (!device->node.empty()) list.push_back(device);
    std::ranges::sort(list, {}, [](const auto& device) { return identifier(*device); });
    return list;
}

std::int32_t EvdevMultitouch::identifier(const MultitouchDevice& device) {
    const auto* ours = dynamic_cast<const Device*>(&device);
    return ours ? ours->identifier : 0;
}

void EvdevMultitouch::registerContactFrameCallback(MultitouchDevice& handle, ContactFrameCallback callback) {
    auto* device = dynamic_cast<Device*>(&handle);
    if (!device) return;
    std::lock_guard lock(device->shared->mutex);
    device->shared->callbacks.push_back(callback);
}

void EvdevMultitouch::unregisterContactFrameCallback(MultitouchDevice& handle, ContactFrameCallback callback) {
    auto* device = dynamic_cast<Device*>(&handle);
    if (!device) return;
    std::lock_guard lock(device->shared->mutex);
    auto& callbacks = device->shared->callbacks;
    if (auto found = std::ranges::find(callbacks, callback); found != callbacks.end()) callbacks.erase(found);
}

void EvdevMultitouch::startDevice(MultitouchDevice& handle, std::int32_t) {
    auto* device = dynamic_cast<Device*>(&handle);
    if (!device) return;
    std::lock_guard lock(mutex_);
    std::lock_guard deviceLock(device->shared->mutex);
    if (device->shared->started) return;
    device->shared->started = true;
    device->startReader();
}

void EvdevMultitouch::stopDevice(MultitouchDevice& handle) {
    auto* device = dynamic_cast<Device*>(&handle);
    if (!device) return;
    std::lock_guard lock(device->shared->mutex);
    device->shared->started = false;
    ++device->shared->generation;
    if (device->shared->wake) device->shared->wake->signal();
}

}  // namespace pellory::platform::evdev
