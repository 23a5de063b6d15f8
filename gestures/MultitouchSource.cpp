#include "gestures/MultitouchSource.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "CoreKit/logs/Log.h"
#include "gestures/ContactRecords.h"

namespace pellory {

namespace {

// The service is opened once per installed backend, which in the application means once per
// process: a service that failed to open is logged once and never asked again.
struct LoadedService {
    std::mutex mutex;
    std::weak_ptr<platform::Multitouch> backend;
    bool available = false;
};

std::shared_ptr<platform::Multitouch> loadedService() {
    static auto& loaded = *new LoadedService;  // never destroyed: callbacks may run at exit
    auto backend = platform::multitouch();
    std::optional<platform::MultitouchLoadError> failure;
    {
        // Held through load() so that two first starts open the service once.
        std::lock_guard lock(loaded.mutex);
        if (loaded.backend.lock() == backend) return loaded.available ? backend : nullptr;
        auto result = backend->load();
        loaded.backend = backend;
        loaded.available = result.has_value();
        if (!result) failure = result.error();
    }
    if (!failure) return backend;
    Log::gesture().error("{public}", failure->description());
    return nullptr;
}

// The source whose handler receives the frames of every registered device.
struct ActiveSource {
    std::mutex lock;
    std::weak_ptr<MultitouchSource> source;
};

ActiveSource& activeSource() {
    static auto& active = *new ActiveSource;  // never destroyed: callbacks may run at exit
    return active;
}

bool sameSource(const std::weak_ptr<MultitouchSource>& a, const std::weak_ptr<MultitouchSource>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

// The one callback registered on every device; it runs on the service's thread.
struct MultitouchSourceCallback {
    static std::int32_t frame(std::int32_t, const std::uint8_t* data, std::int32_t count, double timestamp,
                              std::int32_t) {
        std::shared_ptr<MultitouchSource> source;
        {
            auto& active = activeSource();
            std::lock_guard lock(active.lock);
            source = active.source.lock();
        }
        if (!source) return 0;
        TouchFrame touchFrame{ContactRecords::decode(data, count), timestamp};
        std::shared_ptr<const TouchSource::FrameHandler> handler;
        {
            std::lock_guard lock(source->lock_);
            handler = source->onFrame_;
        }
        if (handler && *handler) (*handler)(touchFrame);
        return 0;
    }
};

std::expected<void, MultitouchError> MultitouchSource::start() {
    auto service = loadedService();
    if (!service) return std::unexpected(MultitouchError::frameworkUnavailable());
    const auto self = weak_from_this();
    if (self.expired()) throw std::logic_error("A MultitouchSource must be owned by a std::shared_ptr to start.");

    std::size_t deviceCount = 0;
    {
        std::lock_guard lock(lock_);
        if (observed_.lock() != service) {
            // Observed outside the service's lock, so the handler may list the devices again.
            devicesObservation_ = service->observeDevices([self] {
                auto source = self.lock();
                if (!source) return;
                std::shared_ptr<const DevicesHandler> handler;
                {
                    std::lock_guard lock(source->lock_);
                    handler = source->onDevicesChanged_;
                }
                if (handler && *handler) (*handler)();
            });
            observed_ = service;
        }
        if (running_) return {};
        const auto none = [&service] {
            if (auto problem = service->accessProblem()) return MultitouchError::accessDenied(std::move(*problem));
            return MultitouchError::noDevices();
        };
        auto list = service->createDeviceList();
        if (!list || list->empty()) return std::unexpected(none());
        std::vector<std::shared_ptr<platform::MultitouchDevice>> started;
        for (const auto& device : *list) {
            if (!device) continue;
            service->registerContactFrameCallback(*device, &MultitouchSourceCallback::frame);
            service->startDevice(*device, 0);
            started.push_back(device);
        }
        // A list of null entries is no trackpad: running on it would deliver nothing, ever.
        if (started.empty()) return std::unexpected(none());
        devices_ = std::move(started);
        {
            auto& active = activeSource();
            std::lock_guard activeLock(active.lock);
            active.source = self;
        }
        running_ = true;
        service_ = std::move(service);
        deviceCount = devices_.size();
    }
    Log::gesture().info("Multitouch source started on {} device(s)", deviceCount);
    return {};
}

void MultitouchSource::stop() {
    {
        std::lock_guard lock(lock_);
        if (!running_ || !service_) return;
        for (const auto& device : devices_) {
            service_->stopDevice(*device);
            service_->unregisterContactFrameCallback(*device, &MultitouchSourceCallback::frame);
        }
        devices_.clear();
        running_ = false;
        service_.reset();
        {
            // Another source started since then keeps its frames.
            auto& active = activeSource();
            std::lock_guard activeLock(active.lock);
            if (sameSource(active.source, weak_from_this())) active.source.reset();
        }
    }
    Log::gesture().info("Multitouch source stopped");
}

bool MultitouchSource::isRunning() const {
    std::lock_guard lock(lock_);
    return running_;
}

TouchSource::FrameHandler MultitouchSource::onFrame() const {
    std::lock_guard lock(lock_);
    return onFrame_ ? *onFrame_ : FrameHandler{};
}

void MultitouchSource::setOnDevicesChanged(DevicesHandler handler) {
    auto shared = handler ? std::make_shared<const DevicesHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(lock_);
    onDevicesChanged_ = std::move(shared);
}

void MultitouchSource::setOnFrame(FrameHandler handler) {
    auto shared = handler ? std::make_shared<const FrameHandler>(std::move(handler)) : nullptr;
    std::shared_ptr<const FrameHandler> previous;
    {
        std::lock_guard lock(lock_);
        previous = std::exchange(onFrame_, std::move(shared));
    }
}

}  // namespace pellory
