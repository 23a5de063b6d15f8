#pragma once
// An owner's end of off-main work. The owner (a service or a view, made and destroyed on the main
// thread) keeps one Answers per kind of work; each `ask` runs its work on a WorkQueue and hands
// the result to `apply` on the main queue, in the order asked, while the owner lives:
//
//   answers_.ask([] { return readStatus(); }, [this](Status status) { show(status); });
//
// An answer that comes when its owner is gone, or that was overtaken (an older answer than one
// already applied, or one asked before `supersede()`), is not applied: its `cleanUp` runs instead,
// on the main queue, so what the work took (an assertion, a copied key) is still given back.
// `cleanUp` must not touch the owner.
//
// A latest-wins Answers skips work not yet started when newer work of it is asked: a burst of
// refreshes costs one reading, and the reading shown is the newest.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"

namespace pellory::platform {

class Answers {
public:
    enum class Policy { everyAnswer, latestWins };

    // Work runs on `queue`, which must outlive the work asked (a shared queue, or one the owner
    // holds in a shared_ptr passed here).
    explicit Answers(std::shared_ptr<WorkQueue> queue, Policy policy = Policy::everyAnswer);
    // A queue of its own, named `label`.
    explicit Answers(std::string label, Qos qos = Qos::utility, Policy policy = Policy::everyAnswer);
    // No queue: for an owner that only takes replies of another's work (the file writer's).
    Answers();
    // Answers still on their way are dropped (their clean-up runs).
    ~Answers();
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;

    WorkQueue& queue() const { return *queue_; }

    // Runs `work` on the queue and `apply(result)` on the main queue. `work` may return void.
    template <class Work, class Apply>
    void ask(Work work, Apply apply) {
        submit(WorkQueue::Kind::read, std::move(work), std::move(apply), nullptr);
    }
    template <class Work, class Apply, class CleanUp>
    void ask(Work work, Apply apply, CleanUp cleanUp) {
        submit(WorkQueue::Kind::read, std::move(work), std::move(apply), std::move(cleanUp));
    }
    // The same for work that changes something (a file, the keyring, a service): it is never
    // skipped, and quit waits for it.
    template <class Work, class Apply>
    void write(Work work, Apply apply) {
        submit(WorkQueue::Kind::write, std::move(work), std::move(apply), nullptr);
    }
    template <class Work, class Apply, class CleanUp>
    void write(Work work, Apply apply, CleanUp cleanUp) {
        submit(WorkQueue::Kind::write, std::move(work), std::move(apply), std::move(cleanUp));
    }

    // For work that another thread runs and answers through a callback (the file writer, a
    // service's own queue): a reply, to be called exactly once from any thread, that hands its
    // result to `apply` on the main queue, ticketed like an ask: only while the owner lives, never
    // after supersede() or a newer answer, else to `cleanUp`.
    template <class Result, class Apply>
    std::function<void(Result)> reply(Apply apply) {
        return reply<Result>(std::move(apply), nullptr);
    }
    template <class Result, class Apply, class CleanUp>
    std::function<void(Result)> reply(Apply apply, CleanUp cleanUp) {
        const std::uint64_t ticket = begin();
        std::weak_ptr<Answers*> owner = self_;
        auto deliver = [owner, ticket, apply = std::move(apply), cleanUp = std::move(cleanUp)](Result result) mutable {
            auto answers = owner.lock();
            if (answers) (*answers)->finish();
            if (answers && (*answers)->takes(ticket))
                apply(std::move(result));
            else if constexpr (!std::is_null_pointer_v<CleanUp>)
                cleanUp(std::move(result));
        };
        return [deliver = std::make_shared<decltype(deliver)>(std::move(deliver))](Result result) {
            mainQueue().async([deliver, result = std::move(result)]() mutable { (*deliver)(std::move(result)); });
        };
    }

    // Answers of work asked before now are no longer applied (their clean-up runs).
    void supersede();
    // Whether work asked through this is queued, running, or its answer not yet handed back.
    bool isBusy() const;
    // Runs `done` on the main queue after every answer asked before it has been handed back.
    void afterAnswers(std::function<void()> done);

    struct Shared;

private:
    // Main thread: the number of the next ask; whether an answer numbered `ticket` still counts.
    std::uint64_t begin();
    bool takes(std::uint64_t ticket);
    bool isOvertaken(std::uint64_t ticket) const;
    void finish();
    void enqueue(WorkQueue::Kind kind, std::function<void()> job);

    template <class Work, class Apply, class CleanUp>
    void submit(WorkQueue::Kind kind, Work work, Apply apply, CleanUp cleanUp) {
        using Result = std::invoke_result_t<Work&>;
        const std::uint64_t ticket = begin();
        const bool skippable = kind == WorkQueue::Kind::read && policy_ == Policy::latestWins;
        std::weak_ptr<Answers*> owner = self_;
        auto shared = shared_;
        enqueue(kind, [owner, shared, ticket, skippable, work = std::move(work), apply = std::move(apply),
                       cleanUp = std::move(cleanUp)]() mutable {
            if (skippable && isSkipped(*shared, ticket)) {
                mainQueue().async([owner] {
                    if (auto answers = owner.lock()) (*answers)->finish();
                });
                return;
            }
            if constexpr (std::is_void_v<Result>) {
                work();
                mainQueue().async([owner, ticket, apply = std::move(apply)]() mutable {
                    auto answers = owner.lock();
                    if (!answers) return;
                    (*answers)->finish();
                    if ((*answers)->takes(ticket)) apply();
                });
            } else {
                auto result = std::make_shared<Result>(work());
                mainQueue().async([owner, ticket, result, apply = std::move(apply),
                                   cleanUp = std::move(cleanUp)]() mutable {
                    auto answers = owner.lock();
                    if (answers) (*answers)->finish();
                    if (answers && (*answers)->takes(ticket))
                        apply(std::move(*result));
                    else if constexpr (!std::is_null_pointer_v<CleanUp>)
                        cleanUp(std::move(*result));
                });
            }
        });
    }

    static bool isSkipped(const Shared& shared, std::uint64_t ticket);

    std::shared_ptr<WorkQueue> queue_;
    Policy policy_;
    std::shared_ptr<Shared> shared_;
    std::uint64_t applied_ = 0;    // the newest ticket applied
    std::uint64_t floor_ = 0;      // tickets up to this one are overtaken
    std::uint64_t inFlight_ = 0;   // asked, not yet handed back
    std::vector<std::function<void()>> afterAnswers_;
    // Answers on their way hold it weakly: once the owner is gone they find nothing.
    std::shared_ptr<Answers*> self_;
};

}  // namespace pellory::platform
