#include "PlatformKit/dispatch/ThreadStarter.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/Qos.h"

namespace pellory::platform {

namespace {

struct Start {
    std::function<void()> body;
    std::function<void()> failed;
};

bool startNow(Start& start) {
    try {
        std::thread(std::move(start.body)).detach();
        return true;
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "Could not start a thread: %s\n", error.what());
        if (start.failed) start.failed();
        return false;
    }
}

// Lives as long as the process; it sleeps until asked, so it wakes nothing at rest.
class Starter {
public:
    static Starter& shared() {
        static Starter* const starter = new Starter;
        return *starter;
    }

    void start(Start start) {
        bool needsThread = false;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(start));
            needsThread = !running_;
            running_ = true;
        }
        if (!needsThread) {
            wake_.notify_one();
            return;
        }
        // Its own start is the one the main thread makes itself, at the first worker it asks for.
        Start own{[this] { run(); }, [this] { failAll(); }};
        startNow(own);
    }

private:
    void run() {
        setCurrentThreadName("com.veskor.pellory.thread-starter");
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !pending_.empty(); });
            auto start = std::move(pending_.front());
            pending_.pop_front();
            lock.unlock();
            startNow(start);
            lock.lock();
        }
    }

    // Without the starter, what waits for it is told it will not start.
    void failAll() {
        std::deque<Start> pending;
        {
            std::lock_guard lock(mutex_);
            pending.swap(pending_);
            running_ = false;
        }
        for (auto& start : pending)
            if (start.failed) start.failed();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Start> pending_;
    bool running_ = false;
};

}  // namespace

void startDetachedThread(std::function<void()> body, std::function<void()> failed) {
    Start start{std::move(body), std::move(failed)};
    if (mainQueue().isMainThread())
        Starter::shared().start(std::move(start));
    else
        startNow(start);
}

}  // namespace pellory::platform
