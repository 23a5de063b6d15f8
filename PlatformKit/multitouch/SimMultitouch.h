#pragma once
// An in-process multitouch service for tests and for running without a trackpad: devices that
// a test lists, a log of every call made into the service, and frames that a test queues (one
// by one or as a played TouchScript) and that the service's own thread hands to the callbacks
// of started devices, in order. waitUntilIdle() is the hand-off: once it returns, every frame
// queued before it has been delivered.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/multitouch/Multitouch.h"
#include "PlatformKit/multitouch/TouchScript.h"

namespace pellory::platform {

class SerialQueue;

class SimMultitouch final : public Multitouch {
public:
    static constexpr const char* threadLabel = "com.veskor.pellory.sim-multitouch";

    SimMultitouch();  // opens; one device, identifier 1
    // Frames still queued are delivered first.
    ~SimMultitouch() override;
    SimMultitouch(const SimMultitouch&) = delete;
    SimMultitouch& operator=(const SimMultitouch&) = delete;

    std::expected<void, MultitouchLoadError> load() override;
    std::optional<std::vector<std::shared_ptr<MultitouchDevice>>> createDeviceList() override;
    void registerContactFrameCallback(MultitouchDevice& device, ContactFrameCallback callback) override;
    void unregisterContactFrameCallback(MultitouchDevice& device, ContactFrameCallback callback) override;
    void startDevice(MultitouchDevice& device, std::int32_t mode) override;
    void stopDevice(MultitouchDevice& device) override;
    Connection observeDevices(std::function<void()> handler) override;
    std::optional<std::string> accessProblem() override;

    // What load() answers from now on.
    void setLoadResult(std::expected<void, MultitouchLoadError> result);
    // What createDeviceList() gives from now on: the devices with these identifiers in order,
    // an empty entry standing for a null device; nothing for no list at all.
    void setDeviceList(std::optional<std::vector<std::optional<std::int32_t>>> devices);
    // As a hot-plug does: sets the list, then tells the observers on the service's thread, after
    // the frames queued before.
    void changeDevices(std::optional<std::vector<std::optional<std::int32_t>>> devices);
    // What accessProblem() answers from now on.
    void setAccessProblem(std::optional<std::string> problem);

    // Every call made into the service, in order: "load", "createDeviceList", "register 1",
    // "unregister 1", "start 1 mode 0", "stop 1" (the numbers are device identifiers).
    std::vector<std::string> calls() const;
    void clearCalls();
    bool isStarted(std::int32_t device) const;
    std::size_t registeredCallbackCount(std::int32_t device) const;

    // Queues one frame of `device`; it reaches every callback registered on the device when
    // the device is started at the moment the service's thread comes to it.
    void deliver(std::int32_t device, const ContactFrame& frame);
    // Queues a frame as the service passes it: `records` null stands for a null data pointer,
    // and `count` is passed on as it is.
    void deliverRaw(std::int32_t device, std::optional<std::vector<std::uint8_t>> records, std::int32_t count,
                    double timestamp);
    // Queues every frame of `script`.
    void play(const TouchScript& script, std::int32_t device = 1);
    // Returns once every frame queued before the call has been delivered. Not from a callback.
    void waitUntilIdle();
    // Frames that reached at least one callback.
    std::int64_t deliveredFrameCount() const;

private:
    class Device;
    struct State;
    // The device with this identifier, made on first use; requires the state's mutex.
    std::shared_ptr<Device> device(std::int32_t identifier);
    SerialQueue& queue();

    std::shared_ptr<State> state_;
    std::mutex queueMutex_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace pellory::platform
