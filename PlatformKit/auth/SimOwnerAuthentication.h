#pragma once
// Owner authentication for tests: scripted answers in order (success once the script runs out),
// a chosen availability, and the reasons every prompt was shown with.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "PlatformKit/auth/OwnerAuthentication.h"

namespace pellory::platform {

class SimOwnerAuthentication final : public OwnerAuthentication {
public:
    Availability availability() override;
    // Unavailable: every prompt answers `unavailable` with the availability's reason.
    void authenticate(std::string reason, Completion done) override;

    void setAvailability(Availability availability);
    void answerNext(Result result);
    // The reasons of the prompts shown so far.
    std::vector<std::string> prompts() const;

    static Result success() { return {Result::Kind::success, {}}; }
    static Result wrongPassword() { return {Result::Kind::failed, wrongLoginPassword}; }
    static Result cancelled() { return {Result::Kind::cancelled, {}}; }

private:
    mutable std::mutex mutex_;
    Availability availability_{true, {}};
    std::deque<Result> answers_;
    std::vector<std::string> prompts_;
};

}  // namespace pellory::platform
