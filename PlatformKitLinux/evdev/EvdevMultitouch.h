#pragma once
// The multitouch service over the kernel's touchpads: every input device with the multitouch
// protocol B axes on a pointing pad is a device of the service, found by its capabilities and
// followed through hot-plug (inotify on the input folder, also while it has no touchpad, or no
// folder yet): the observers hear of every touchpad that comes, goes, comes back or becomes
// readable. A started device has a reader thread of its own that turns its slots into contact
// frames (TouchpadFrames). A device that goes away (ENODEV) ends its fingers with an empty frame
// and closes its node; when the same device comes back (after a wake, or plugged in again) the
// handle callers kept reads it again. A touchpad that is there but may not be read (sysfs names
// it) is the access problem, with its fix.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "PlatformKit/multitouch/Multitouch.h"
#include "PlatformKitLinux/evdev/EvdevDevices.h"
#include "PlatformKitLinux/evdev/TouchpadAccess.h"

namespace pellory::platform::evdev {

class EvdevMultitouch final : public Multitouch {
public:
    // What a look at a node finds: enough to tell a touchpad and to know it again.
    struct ProbedDevice {
        DeviceCapabilities capabilities;
        std::string identity;
    };
    using Probe = std::function<std::expected<ProbedDevice, OpenFailure>(const std::filesystem::path& node)>;
    // Opens the node and reads what it is.
    static std::expected<ProbedDevice, OpenFailure> probeNode(const std::filesystem::path& node);

    // `classFolder` stands for /sys/class/input; `probe` looks at a node when it appears.
    explicit EvdevMultitouch(std::filesystem::path folder = "/dev/input",
                             std::filesystem::path classFolder = "/sys/class/input", Probe probe = probeNode,
                             GroupNameLookup groupName = systemGroupName);
    ~EvdevMultitouch() override;
    EvdevMultitouch(const EvdevMultitouch&) = delete;
    EvdevMultitouch& operator=(const EvdevMultitouch&) = delete;

    std::expected<void, MultitouchLoadError> load() override;
    std::optional<std::vector<std::shared_ptr<MultitouchDevice>>> createDeviceList() override;
    void registerContactFrameCallback(MultitouchDevice& device, ContactFrameCallback callback) override;
    void unregisterContactFrameCallback(MultitouchDevice& device, ContactFrameCallback callback) override;
    void startDevice(MultitouchDevice& device, std::int32_t mode) override;
    void stopDevice(MultitouchDevice& device) override;
    Connection observeDevices(std::function<void()> handler) override;
    std::optional<std::string> accessProblem() override;

    // The device's identifier as the callbacks hear it; 0 for a handle of another service.
    static std::int32_t identifier(const MultitouchDevice& device);

private:
    class Device;
    // Whether a touchpad came, went or came back.
    bool look(const std::filesystem::path& node);
    // Whether the access problem changed.
    bool surveyAccess();
    void watch(std::stop_token stop);

    const std::filesystem::path folder_;
    const std::filesystem::path classFolder_;
    const Probe probe_;
    const GroupNameLookup groupName_;
    std::mutex mutex_;
    bool loaded_ = false;
    // Every device ever seen, by identity; handles never dangle.
    std::map<std::string, std::shared_ptr<Device>> devices_;
    // Nodes this process may not open.
    std::set<std::filesystem::path> refused_;
    std::optional<std::string> accessProblem_;
    std::int32_t nextIdentifier_ = 1;
    Signal<> devicesChanged_;
    struct Watcher;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace pellory::platform::evdev
