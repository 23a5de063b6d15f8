#include "PlatformKit/auth/SimOwnerAuthentication.h"

#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory::platform {

OwnerAuthentication::Availability SimOwnerAuthentication::availability() {
    std::lock_guard lock(mutex_);
    return availability_;
}

void SimOwnerAuthentication::authenticate(std::string reason, Completion done) {
    Result result = success();
    {
        std::lock_guard lock(mutex_);
        if (!availability_.available) {
            result = {Result::Kind::unavailable, availability_.reason};
        } else {
            prompts_.push_back(std::move(reason));
            if (!answers_.empty()) {
                result = std::move(answers_.front());
                answers_.pop_front();
            }
        }
    }
    mainQueue().async([done = std::move(done), result = std::move(result)] { done(result); });
}

void SimOwnerAuthentication::setAvailability(Availability availability) {
    std::lock_guard lock(mutex_);
    availability_ = std::move(availability);
}

void SimOwnerAuthentication::answerNext(Result result) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(result));
}

std::vector<std::string> SimOwnerAuthentication::prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

}  // namespace pellory::platform
