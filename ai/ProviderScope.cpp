#include "ai/ProviderScope.h"

#include <algorithm>

namespace pellory::ai {

ProviderScope::ProviderScope() : answers_(queue()) {}

const std::shared_ptr<platform::WorkQueue>& ProviderScope::queue() {
    // Never destroyed: a request still running at exit must not meet a dead queue.
    static const auto* const shared = new std::shared_ptr<platform::WorkQueue>(
        std::make_shared<platform::WorkQueue>("com.veskor.pellory.ai.settings", platform::Qos::userInitiated));
    return *shared;
}

void ProviderScope::track(std::shared_ptr<AITask> task) {
    std::erase_if(tasks_, [](const std::weak_ptr<AITask>& t) { return t.expired(); });
    tasks_.push_back(std::move(task));
}

void ProviderScope::providerChanged() {
    answers_.supersede();
    for (auto& weak : tasks_) {
        if (auto task = weak.lock()) task->cancel();
    }
    tasks_.clear();
}

}  // namespace pellory::ai
