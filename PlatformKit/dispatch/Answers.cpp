#include "PlatformKit/dispatch/Answers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace pellory::platform {

struct Answers::Shared {
    // The newest ticket asked; read by workers to skip overtaken latest-wins work.
    std::atomic<std::uint64_t> newest = 0;
};

Answers::Answers(std::shared_ptr<WorkQueue> queue, Policy policy)
    : queue_(std::move(queue)), policy_(policy), shared_(std::make_shared<Shared>()),
      self_(std::make_shared<Answers*>(this)) {}

Answers::Answers(std::string label, Qos qos, Policy policy)
    : Answers(std::make_shared<WorkQueue>(std::move(label), qos), policy) {}

Answers::Answers() : Answers(std::shared_ptr<WorkQueue>{}) {}

Answers::~Answers() = default;

std::uint64_t Answers::begin() {
    ++inFlight_;
    return ++shared_->newest;
}

bool Answers::isSkipped(const Shared& shared, std::uint64_t ticket) { return ticket < shared.newest.load(); }

bool Answers::isOvertaken(std::uint64_t ticket) const { return ticket <= floor_ || ticket < applied_; }

bool Answers::takes(std::uint64_t ticket) {
    if (isOvertaken(ticket)) return false;
    applied_ = ticket;
    return true;
}

void Answers::finish() {
    if (inFlight_ > 0) --inFlight_;
    if (inFlight_ > 0 || afterAnswers_.empty()) return;
    // Run after this answer is applied, on a turn of their own.
    for (auto& done : std::exchange(afterAnswers_, {})) mainQueue().async(std::move(done));
}

void Answers::enqueue(WorkQueue::Kind kind, std::function<void()> job) {
    if (kind == WorkQueue::Kind::read && isFinishingWork()) {
        // Dropped by the queue: nothing will come back.
        --inFlight_;
        return;
    }
    if (!queue_) {
        std::fputs("Answers: work was asked of an owner that has no queue, only replies.\n", stderr);
        std::abort();
    }
    queue_->async(std::move(job), kind);
}

void Answers::supersede() { floor_ = shared_->newest.load(); }

bool Answers::isBusy() const { return inFlight_ > 0; }

void Answers::afterAnswers(std::function<void()> done) {
    if (inFlight_ == 0) {
        mainQueue().async(std::move(done));
        return;
    }
    afterAnswers_.push_back(std::move(done));
}

}  // namespace pellory::platform
