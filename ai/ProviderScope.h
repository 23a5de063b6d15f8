#pragma once
// Model lists and connection tests belong to the provider they were asked of: once the provider
// changes, the requests still in flight are cancelled and anything they deliver is dropped.
// Main thread only.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ai/AIClient.h"

namespace pellory::ai {

class ProviderScope {
public:
    // Wraps a completion so that it runs only while the provider it was asked of is still chosen.
    template <typename Result>
    std::function<void(Result)> current(std::function<void(Result)> done) {
        return [generation = generation_, live = live_, done = std::move(done)](Result result) {
            if (*live == generation) done(std::move(result));
        };
    }
    // Keeps the task so that a change of provider cancels it.
    void track(std::shared_ptr<AITask> task);
    void providerChanged();

private:
    unsigned long generation_ = 0;
    std::shared_ptr<unsigned long> live_ = std::make_shared<unsigned long>(0);
    std::vector<std::weak_ptr<AITask>> tasks_;
};

}  // namespace pellory::ai
