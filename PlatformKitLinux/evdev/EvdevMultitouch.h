#pragma once
// The multitouch service over the kernel's touchpads: every input device with the multitouch
// protocol B axes on a pointing pad is a device of the service, found by its capabilities and
// followed through hot-plug (inotify on the input folder). A started device has a reader thread
// of its own that turns its slots into contact frames (TouchpadFrames). A device that goes away
// (ENODEV) ends its fingers with an empty frame; when the same device comes back (after a wake,
// or plugged in again) the handle callers kept reads it again.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "PlatformKit/multitouch/Multitouch.h"

namespace pellory::platform::evdev {

class EvdevMultitouch final : public Multitouch {
public:
    explicit EvdevMultitouch(std::filesystem::path folder = "/dev/input");
    ~EvdevMultitouch() override;
    EvdevMultitouch(const EvdevMultitouch&) = delete;
    EvdevMultitouch& operator=(const EvdevMultitouch&) = delete;

    // Why there is no readable touchpad in `folder`, or nothing when there is one.
    static std::optional<std::string> whyNoTouchpad(const std::filesystem::path& folder = "/dev/input");

    std::expected<void, MultitouchLoadError> load() override;
    std::optional<std::vector<std::shared_ptr<MultitouchDevice>>> createDeviceList() override;
    void registerContactFrameCallback(MultitouchDevice& device, ContactFrameCallback callback) override;
    void unregisterContactFrameCallback(MultitouchDevice& device, ContactFrameCallback callback) override;
    void startDevice(MultitouchDevice& device, std::int32_t mode) override;
    void stopDevice(MultitouchDevice& device) override;

    // The device's identifier as the callbacks hear it; 0 for a handle of another service.
    static std::int32_t identifier(const MultitouchDevice& device);

private:
    class Device;
    void look(const std::filesystem::path& node);
    void watch(std::stop_token stop);

    std::filesystem::path folder_;
    std::mutex mutex_;
    bool loaded_ = false;
    // Every device ever seen, by identity; handles never dangle.
    std::map<std::string, std::shared_ptr<Device>> devices_;
    std::int32_t nextIdentifier_ = 1;
    struct Watcher;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace pellory::platform::evdev
