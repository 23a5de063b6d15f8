#include "Pellory/app/Lifecycle.h"

#include <utility>

#include "PlatformKit/session/SessionEvents.h"

namespace pellory {

struct Lifecycle::State {
    std::vector<LifecycleParticipant> participants;
    bool hasStarted = false;
    bool hasQuit = false;

    using Hook = std::function<void()> LifecycleParticipant::*;

    bool anyHas(Hook hook) const {
        for (const auto& participant : participants)
            if (participant.*hook) return true;
        return false;
    }
    // Those present when the moment came; a hook may register more, and the vector may move.
    void runForward(Hook hook) {
        const std::size_t count = participants.size();
        for (std::size_t i = 0; i < count && i < participants.size(); ++i)
            if (auto run = participants[i].*hook) run();
    }
    void runBackward(Hook hook) {
        for (std::size_t i = participants.size(); i-- > 0;)
            if (i < participants.size())
                if (auto run = participants[i].*hook) run();
    }
};

Lifecycle::Lifecycle() : state_(std::make_shared<State>()) {}

Lifecycle::~Lifecycle() = default;

bool Lifecycle::hasStarted() const { return state_->hasStarted; }

bool Lifecycle::hasQuit() const { return state_->hasQuit; }

std::vector<std::string> Lifecycle::names() const {
    std::vector<std::string> names;
    for (const auto& participant : state_->participants) names.push_back(participant.name);
    return names;
}

void Lifecycle::add(LifecycleParticipant participant) {
    if (state_->hasQuit) return;
    state_->participants.push_back(std::move(participant));
    observeSession();
    if (state_->hasStarted)
        if (auto start = state_->participants.back().start) start();
}

void Lifecycle::start() {
    if (state_->hasStarted || state_->hasQuit) return;
    state_->hasStarted = true;
    state_->runForward(&LifecycleParticipant::start);
}

void Lifecycle::quit() {
    if (state_->hasQuit) return;
    state_->hasQuit = true;
    willSleep_.reset();
    didWake_.reset();
    willPowerOff_.reset();
    state_->runBackward(&LifecycleParticipant::quit);
}

void Lifecycle::observeSession() {
    const auto observe = [this](std::optional<platform::ScopedConnection>& connection, auto subscribe,
                                State::Hook hook) {
        if (connection || !state_->anyHas(hook)) return;
        // The handler may already be queued when the lifecycle quits or goes.
        connection = (platform::sessionEvents().get()->*subscribe)([weak = std::weak_ptr(state_), hook] {
            if (auto state = weak.lock(); state && !state->hasQuit) state->runForward(hook);
        });
    };
    if (state_->hasQuit) return;
    observe(willSleep_, &platform::SessionEvents::observeWillSleep, &LifecycleParticipant::willSleep);
    observe(didWake_, &platform::SessionEvents::observeDidWake, &LifecycleParticipant::didWake);
    observe(willPowerOff_, &platform::SessionEvents::observeWillPowerOff, &LifecycleParticipant::willPowerOff);
}

}  // namespace pellory
