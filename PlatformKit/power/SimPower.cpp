#include "PlatformKit/power/SimPower.h"

#include <algorithm>

namespace pellory::platform {

struct SimPower::State {
    std::vector<Held> held;
    std::uint32_t nextIdentifier = 1;
    int taken = 0;
};

namespace {

class SimAssertion final : public PowerAssertion {
public:
    SimAssertion(std::weak_ptr<void> state, std::vector<SimPower::Held>* held, std::uint32_t identifier)
        : state_(std::move(state)), held_(held), identifier_(identifier) {}
    ~SimAssertion() override {
        if (auto alive = state_.lock())
            std::erase_if(*held_, [this](const SimPower::Held& entry) { return entry.identifier == identifier_; });
    }
    std::uint32_t identifier() const override { return identifier_; }

private:
    std::weak_ptr<void> state_;
    std::vector<SimPower::Held>* held_;
    std::uint32_t identifier_;
};

}  // namespace

SimPower::SimPower() : state_(std::make_shared<State>()) {}

std::expected<std::unique_ptr<PowerAssertion>, PowerError> SimPower::takeAssertion(PowerAssertionType type,
                                                                                   const std::string& name) {
    if (failure) return std::unexpected(*failure);
    const auto identifier = state_->nextIdentifier++;
    ++state_->taken;
    state_->held.push_back({identifier, type, name});
    return std::make_unique<SimAssertion>(state_, &state_->held, identifier);
}

PowerReadings SimPower::readings() { return current; }

std::vector<SimPower::Held> SimPower::held() const { return state_->held; }

int SimPower::taken() const { return state_->taken; }

}  // namespace pellory::platform
