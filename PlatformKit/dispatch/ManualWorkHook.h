#pragma once
// Where a test's ManualWork (PlatformKit/testing/ManualWork.h) takes the queues' jobs, so a test
// runs them one by one, in the order it chooses to let them go.
#include <functional>
#include <string>

namespace pellory::platform::detail {

class ManualWorkHook {
public:
    virtual ~ManualWorkHook() = default;
    // True when it took `job` (moved from); false leaves it to the queue's own worker.
    virtual bool take(const std::string& queue, std::function<void()>& job) = 0;
};

// Installs `hook` (none restores the workers); returns the previous one.
ManualWorkHook* setManualWorkHook(ManualWorkHook* hook);

}  // namespace pellory::platform::detail
