#include "PlatformKit/multitouch/SimMultitouch.h"

#include <algorithm>
#include <map>
#include <utility>

#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/dispatch/SerialQueue.h"

namespace pellory::platform {

class SimMultitouch::Device final : public MultitouchDevice {
public:
    explicit Device(std::int32_t identifier) : identifier(identifier) {}

    const std::int32_t identifier;
    // Guarded by the service's mutex.
    bool started = false;
    std::vector<ContactFrameCallback> callbacks;
    std::int32_t frameNumber = 0;
};

struct SimMultitouch::State {
    mutable std::mutex mutex;
    std::expected<void, MultitouchLoadError> loadResult;
    std::optional<std::vector<std::optional<std::int32_t>>> deviceList = std::vector<std::optional<std::int32_t>>{1};
    // Every device ever listed stays here, so handles the callers keep never dangle.
    std::map<std::int32_t, std::shared_ptr<Device>> devices;
    std::vector<std::string> calls;
    std::int64_t deliveredFrames = 0;
    std::optional<std::string> accessProblem;
    Signal<> devicesChanged;

    // Runs on the service's thread; no lock is held while the callbacks run.
    void deliver(std::int32_t identifier, const std::optional<std::vector<std::uint8_t>>& records, std::int32_t count,
                 double timestamp) {
        std::vector<ContactFrameCallback> callbacks;
        std::int32_t frame = 0;
        {
            std::lock_guard lock(mutex);
            auto found = devices.find(identifier);
            if (found == devices.end() || !found->second->started) return;
            callbacks = found->second->callbacks;
            frame = ++found->second->frameNumber;
            if (!callbacks.empty()) ++deliveredFrames;
        }
        const std::uint8_t* data = records ? records->data() : nullptr;
        for (auto callback : callbacks) callback(identifier, data, count, timestamp, frame);
    }
};

SimMultitouch::SimMultitouch() : state_(std::make_shared<State>()) {}

SimMultitouch::~SimMultitouch() {
    std::unique_ptr<SerialQueue> queue;
    {
        std::lock_guard lock(queueMutex_);
        queue = std::move(queue_);
    }
}

SerialQueue& SimMultitouch::queue() {
    std::lock_guard lock(queueMutex_);
    if (!queue_) queue_ = std::make_unique<SerialQueue>(threadLabel, Qos::userInteractive);
    return *queue_;
}

std::shared_ptr<SimMultitouch::Device> SimMultitouch::device(std::int32_t identifier) {
    auto& slot = state_->devices[identifier];
    if (!slot) slot = std::make_shared<Device>(identifier);
    return slot;
}

std::expected<void, MultitouchLoadError> SimMultitouch::load() {
    std::lock_guard lock(state_->mutex);
    state_->calls.emplace_back("load");
    return state_->loadResult;
}

std::optional<std::vector<std::shared_ptr<MultitouchDevice>>> SimMultitouch::createDeviceList() {
    std::lock_guard lock(state_->mutex);
    state_->calls.emplace_back("createDeviceList");
    if (!state_->deviceList) return std::nullopt;
    std::vector<std::shared_ptr<MultitouchDevice>> list;
    for (const auto& entry : *state_->deviceList) list.push_back(entry ? device(*entry) : nullptr);
    return list;
}

void SimMultitouch::registerContactFrameCallback(MultitouchDevice& handle, ContactFrameCallback callback) {
    auto* sim = dynamic_cast<Device*>(&handle);
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back("register " + (sim ? std::to_string(sim->identifier) : std::string("?")));
    if (sim) sim->callbacks.push_back(callback);
}

void SimMultitouch::unregisterContactFrameCallback(MultitouchDevice& handle, ContactFrameCallback callback) {
    auto* sim = dynamic_cast<Device*>(&handle);
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back("unregister " + (sim ? std::to_string(sim->identifier) : std::string("?")));
    if (!sim) return;
    auto found = std::find(sim->callbacks.begin(), sim->callbacks.end(), callback);
    if (found != sim->callbacks.end()) sim->callbacks.erase(found);
}

void SimMultitouch::startDevice(MultitouchDevice& handle, std::int32_t mode) {
    auto* sim = dynamic_cast<Device*>(&handle);
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back("start " + (sim ? std::to_string(sim->identifier) : std::string("?")) + " mode " +
                            std::to_string(mode));
    if (sim) sim->started = true;
}

void SimMultitouch::stopDevice(MultitouchDevice& handle) {
    auto* sim = dynamic_cast<Device*>(&handle);
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back("stop " + (sim ? std::to_string(sim->identifier) : std::string("?")));
    if (sim) sim->started = false;
}

Connection SimMultitouch::observeDevices(std::function<void()> handler) {
    return state_->devicesChanged.connect(std::move(handler));
}

std::optional<std::string> SimMultitouch::accessProblem() {
    std::lock_guard lock(state_->mutex);
    return state_->accessProblem;
}

void SimMultitouch::setLoadResult(std::expected<void, MultitouchLoadError> result) {
    std::lock_guard lock(state_->mutex);
    state_->loadResult = std::move(result);
}

void SimMultitouch::setDeviceList(std::optional<std::vector<std::optional<std::int32_t>>> devices) {
    std::lock_guard lock(state_->mutex);
    state_->deviceList = std::move(devices);
}

void SimMultitouch::changeDevices(std::optional<std::vector<std::optional<std::int32_t>>> devices) {
    setDeviceList(std::move(devices));
    queue().async([state = state_] { state->devicesChanged.emit(); });
}

void SimMultitouch::setAccessProblem(std::optional<std::string> problem) {
    std::lock_guard lock(state_->mutex);
    state_->accessProblem = std::move(problem);
}

std::vector<std::string> SimMultitouch::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

void SimMultitouch::clearCalls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

bool SimMultitouch::isStarted(std::int32_t identifier) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->devices.find(identifier);
    return found != state_->devices.end() && found->second->started;
}

std::size_t SimMultitouch::registeredCallbackCount(std::int32_t identifier) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->devices.find(identifier);
    return found == state_->devices.end() ? 0 : found->second->callbacks.size();
}

void SimMultitouch::deliver(std::int32_t device, const ContactFrame& frame) {
    deliverRaw(device, encodeContactRecords(frame.contacts), static_cast<std::int32_t>(frame.contacts.size()),
               frame.timestamp);
}

void SimMultitouch::deliverRaw(std::int32_t device, std::optional<std::vector<std::uint8_t>> records,
                               std::int32_t count, double timestamp) {
    queue().async([state = state_, device, records = std::move(records), count, timestamp] {
        state->deliver(device, records, count, timestamp);
    });
}

void SimMultitouch::play(const TouchScript& script, std::int32_t device) {
    for (const auto& frame : script.frames()) deliver(device, frame);
}

void SimMultitouch::waitUntilIdle() {
    queue().sync([] {});
}

std::int64_t SimMultitouch::deliveredFrameCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->deliveredFrames;
}

}  // namespace pellory::platform
