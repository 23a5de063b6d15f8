#pragma once
// The one way work that waits (a keyring, D-Bus, a child process, fsync, a /proc scan, a file)
// leaves the main thread. A WorkQueue is a named serial queue: its jobs run one at a time, in the
// order asked, on a worker that comes with work and leaves after a while without. Owners hand it
// work through their `Answers` (Answers.h), which brings each answer back to the main queue.
//
// A job is a read or a write. Quit (finishWork) drops the reads not yet started and waits for the
// rest, writes above all, so nothing asked to reach the disk or the keyring is lost by ending.
// Destroying a queue never waits: what it still holds finishes on its worker.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Qos.h"

namespace pellory::platform {

class WorkQueue {
public:
    enum class Kind { read, write };

    explicit WorkQueue(std::string label, Qos qos = Qos::utility,
                       Duration linger = std::chrono::seconds(30));
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Queues `job`. After quit has begun a read is dropped; a write still runs.
    void async(std::function<void()> job, Kind kind = Kind::read);
    void write(std::function<void()> job) { async(std::move(job), Kind::write); }

    const std::string& label() const;
    bool isCurrent() const;
    // Waits for every job queued so far (tests, and probes that run without a main loop). Never
    // on the main thread of the program; calling it from the queue itself aborts.
    void waitUntilIdle();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// What quit gave up on: the queues still busy when the time ran out.
struct FinishedWork {
    std::vector<std::string> givenUp;
    bool complete() const { return givenUp.empty(); }
};

// Quit's wait: stops taking reads, drops those not started, and waits (at most `limit` in all)
// for every queue's running job and writes and for the shared pools' tasks. Called once, on the
// main thread, before the application's toolkit goes.
FinishedWork finishWork(Duration limit);
// Whether finishWork has begun (new reads are dropped from then on).
bool isFinishingWork();

namespace testing {
// For tests: takes the process back to taking work after a test that ran finishWork.
void resumeWork();
// For tests: waits until every work queue and shared pool is idle (work that queues more work
// included). Never from a queue's own job.
void waitForAllWork();
}  // namespace testing

}  // namespace pellory::platform
