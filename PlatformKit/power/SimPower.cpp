#include "PlatformKit/power/SimPower.h"

#include <algorithm>
#include <mutex>

#include "PlatformKit/dispatch/MainThreadGuard.h"

namespace pellory::platform {

struct SimPower::State {
    std::mutex mutex;
    std::vector<Held> held;
    std::uint32_t nextIdentifier = 1;
    int taken = 0;
};

namespace {

class SimAssertion final : public PowerAssertion {
public:
    SimAssertion(std::weak_ptr<SimPower::State> state, std::uint32_t identifier)
        : state_(std::move(state)), identifier_(identifier) {}
    ~SimAssertion() override;
    std::uint32_t identifier() const override { return identifier_; }

private:
    std::weak_ptr<SimPower::State> state_;
    std::uint32_t identifier_;
};

SimAssertion::~SimAssertion() {
    if (auto state = state_.lock()) {
        std::lock_guard lock(state->mutex);
        std::erase_if(state->held, [this](const SimPower::Held& entry) { return entry.identifier == identifier_; });
    }
}

}  // namespace

SimPower::SimPower() : state_(std::make_shared<State>()) {}

std::expected<std::unique_ptr<PowerAssertion>, PowerError> SimPower::takeAssertion(PowerAssertionType type,
                                                                                   const std::string& name) {
    // logind's call waits: the guard stands where the real one does.
    expectOffMainThread("logind Inhibit");
    if (failure) return std::unexpected(*failure);
    std::lock_guard lock(state_->mutex);
    const auto identifier = state_->nextIdentifier++;
    ++state_->taken;
    state_->held.push_back({identifier, type, name});
    return std::make_unique<SimAssertion>(state_, identifier);
}

PowerReadings SimPower::readings() {
    expectOffMainThread("logind's lid properties");
    return current;
}

std::vector<SimPower::Held> SimPower::held() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

int SimPower::taken() const {
    std::lock_guard lock(state_->mutex);
    return state_->taken;
}

}  // namespace pellory::platform
