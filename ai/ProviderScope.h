#pragma once
// Model lists and connection tests belong to the provider they were asked of: once the provider
// changes, the requests still in flight are cancelled and anything they deliver is dropped.
// Main thread only.
#include <memory>
#include <vector>

#include "PlatformKit/dispatch/Answers.h"
#include "ai/AIClient.h"

namespace pellory::ai {

class ProviderScope {
public:
    ProviderScope();

    // The settings' requests, one at a time: few, short and asked by hand.
    static const std::shared_ptr<platform::WorkQueue>& queue();

    // What the requests are asked through: their answers come back while the scope lives and the
    // provider they were asked of is still chosen.
    platform::Answers& answers() { return answers_; }
    // Keeps the task so that a change of provider cancels it.
    void track(std::shared_ptr<AITask> task);
    void providerChanged();

private:
    platform::Answers answers_;
    std::vector<std::weak_ptr<AITask>> tasks_;
};

}  // namespace pellory::ai
