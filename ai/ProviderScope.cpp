#include "ai/ProviderScope.h"

#include <algorithm>

namespace pellory::ai {

void ProviderScope::track(std::shared_ptr<AITask> task) {
    std::erase_if(tasks_, [](const std::weak_ptr<AITask>& t) { return t.expired(); });
    tasks_.push_back(std::move(task));
}

void ProviderScope::providerChanged() {
    *live_ = ++generation_;
    for (auto& weak : tasks_) {
        if (auto task = weak.lock()) task->cancel();
    }
    tasks_.clear();
}

}  // namespace pellory::ai
