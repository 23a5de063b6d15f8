#pragma once
#include <string>
#include <utility>

#include "PlatformKit/multitouch/Multitouch.h"

namespace pellory::platform {

// The backend of a system where no touchpad can be read: the service cannot be opened, and says
// why. Nothing else is called on a service that did not open.
class UnavailableMultitouch final : public Multitouch {
public:
    explicit UnavailableMultitouch(std::string reason = "this system has no multitouch backend yet")
        : reason_(std::move(reason)) {}
    std::expected<void, MultitouchLoadError> load() override {
        return std::unexpected(MultitouchLoadError{.reason = reason_});
    }
    std::optional<std::vector<std::shared_ptr<MultitouchDevice>>> createDeviceList() override { return std::nullopt; }
    void registerContactFrameCallback(MultitouchDevice&, ContactFrameCallback) override {}
    void unregisterContactFrameCallback(MultitouchDevice&, ContactFrameCallback) override {}
    void startDevice(MultitouchDevice&, std::int32_t) override {}
    void stopDevice(MultitouchDevice&) override {}

private:
    std::string reason_;
};

}  // namespace pellory::platform
