#pragma once
// A timer on the main queue that fires every `interval` on the installed clock until it is
// cancelled or destroyed, so its owner may capture `this`: once cancelled, no firing reaches
// the handler, even one already queued. Each firing is scheduled one interval after the previous
// one was due, as a run-loop timer keeps its rhythm; firings missed while the main thread was held
// up are skipped. Main thread only.
#include <functional>
#include <memory>

#include "PlatformKit/dispatch/Clock.h"

namespace pellory::platform {

class RepeatingTimer {
public:
    RepeatingTimer(Duration interval, std::function<void()> handler);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform
