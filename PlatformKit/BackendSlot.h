#pragma once
// The process-wide slot of one installed backend, swapped by install. A slot that was never
// filled is a programming error that names itself: nothing falls back to a sim or to the real
// system behind the caller's back. Only services that are the same everywhere (the clock) start
// with a default. Never destroyed, so threads still running at exit can ask for it; the previous
// backend is released outside the lock, since its destructor may join threads that use the slot.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace pellory::platform {

template <class Backend>
class BackendSlot {
public:
    using Factory = std::shared_ptr<Backend> (*)();

    // `interfaceName` names the slot in the error an empty slot raises.
    explicit BackendSlot(const char* interfaceName, Factory makeDefault = nullptr)
        : interfaceName_(interfaceName), makeDefault_(makeDefault) {}

    std::shared_ptr<Backend> get() {
        std::lock_guard lock(mutex_);
        if (!backend_ && makeDefault_) backend_ = makeDefault_();
        if (!backend_)
            throw std::logic_error(std::string("No ") + interfaceName_ +
                                   " backend is installed; the program installs platform::systemBackends() and tests "
                                   "install testing::SimPlatform.");
        return backend_;
    }

    // Whether a backend is installed, without raising the empty slot's error.
    bool isFilled() {
        std::lock_guard lock(mutex_);
        return backend_ != nullptr || makeDefault_ != nullptr;
    }

    void install(std::shared_ptr<Backend> backend) {
        std::shared_ptr<Backend> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::exchange(backend_, std::move(backend));
        }
    }

private:
    std::mutex mutex_;
    std::shared_ptr<Backend> backend_;
    const char* interfaceName_;
    Factory makeDefault_;
};

// A slot that lives for the whole process: `static auto& slot = leakedSlot<T>("T")`.
template <class Backend>
BackendSlot<Backend>& leakedSlot(const char* interfaceName,
                                 typename BackendSlot<Backend>::Factory makeDefault = nullptr) {
    return *new BackendSlot<Backend>(interfaceName, makeDefault);
}

}  // namespace pellory::platform
