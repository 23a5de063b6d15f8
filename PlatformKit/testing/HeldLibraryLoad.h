#pragma once
// Holds the dynamic loader's lock, as a thread loading a large library does on a busy machine:
// another thread loads the held-load fixture library, whose relocation waits until let go. glibc
// sets a new thread up under that lock, so a thread started meanwhile waits for the load. Should
// the step under test wait after all, the load is let go after a bound, and waited() says so.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace pellory::platform::testing {

class HeldLibraryLoad {
public:
    // Returns once the load holds the lock. `library` is the fixture's path.
    explicit HeldLibraryLoad(const char* library, std::chrono::seconds bound = std::chrono::seconds(20));
    ~HeldLibraryLoad();
    HeldLibraryLoad(const HeldLibraryLoad&) = delete;
    HeldLibraryLoad& operator=(const HeldLibraryLoad&) = delete;

    bool holding() const { return writer_ >= 0; }
    // The step under test is over: whether it waited for the load (the bound let it go). Lets the
    // load end and waits for it.
    bool waited();
    // Whether the library loaded once let go.
    bool loaded() const { return library_ != nullptr; }

private:
    void release();

    std::string fifo_;
    int writer_ = -1;
    void* library_ = nullptr;
    std::mutex mutex_;
    std::condition_variable asked_;
    bool stepDone_ = false;
    bool releasedByTheBound_ = false;
    bool released_ = false;
    std::thread bound_;
    std::thread loader_;
};

}  // namespace pellory::platform::testing
