#pragma once
// The platform's multitouch service: the list of multitouch devices (the trackpads) and the
// raw contact frames of each, delivered as packed contact records (ContactRecord.h) to a plain
// callback on the service's own thread. The shape is the service's own, so a backend that
// reads the kernel's multitouch slots hands callers the same records.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/Signal.h"

namespace pellory::platform {

// One device as the service hands it out; opaque to callers.
class MultitouchDevice {
public:
    virtual ~MultitouchDevice() = default;
};

// Called on the service's thread once per frame of every started device it is registered on:
// `data` points at `count` packed contact records of ContactRecord::recordSize bytes (or is
// null), `timestamp` is the frame's time in seconds and `frame` its number. The answer is
// ignored. The service passes no context, so callers find their receiver themselves.
using ContactFrameCallback = std::int32_t (*)(std::int32_t device, const std::uint8_t* data, std::int32_t count,
                                              double timestamp, std::int32_t frame);

struct MultitouchLoadError {
    // Set when the service opened but lacks one of its entry points; unset when it could not
    // be opened at all.
    std::optional<std::string> missingEntryPoint;
    // Why it could not be opened, when the backend knows.
    std::optional<std::string> reason;

    // A complete sentence naming the device layer.
    std::string description() const;

    friend bool operator==(const MultitouchLoadError&, const MultitouchLoadError&) = default;
};

class Multitouch {
public:
    virtual ~Multitouch() = default;

    // Opens the service; the other calls are only made after it succeeded. Callers ask once
    // and keep the answer.
    virtual std::expected<void, MultitouchLoadError> load() = 0;
    // The devices present now, a fresh list on each call; an entry may be null (a device that
    // went away). Nothing when the service gives no list at all.
    virtual std::optional<std::vector<std::shared_ptr<MultitouchDevice>>> createDeviceList() = 0;
    virtual void registerContactFrameCallback(MultitouchDevice& device, ContactFrameCallback callback) = 0;
    virtual void unregisterContactFrameCallback(MultitouchDevice& device, ContactFrameCallback callback) = 0;
    // Frames flow once a device with a registered callback is started; `mode` is 0.
    virtual void startDevice(MultitouchDevice& device, std::int32_t mode) = 0;
    // Stopping and unregistering never wait for a callback that is running: callers may hold
    // a lock that the callback takes.
    virtual void stopDevice(MultitouchDevice& device) = 0;

    // Devices come and go while the service is open (plugged in, unplugged, given to this user or
    // taken away). `handler` runs on the service's thread after such a change, with no lock of the
    // service held; callers list the devices again. A service whose devices never change never
    // calls it.
    virtual Connection observeDevices(std::function<void()> handler);
    // Why no device can be read although one is there: a complete sentence naming the permission
    // and its fix. Nothing while a device can be read, or when there is none at all.
    virtual std::optional<std::string> accessProblem();
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<Multitouch> multitouch();
void installMultitouch(std::shared_ptr<Multitouch> service);

}  // namespace pellory::platform
