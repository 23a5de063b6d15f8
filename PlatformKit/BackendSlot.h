#pragma once
// The process-wide slot of one installed backend: created on first use from its default, swapped
// by install. Never destroyed, so threads still running at exit can ask for it; the previous
// backend is released outside the lock, since its destructor may join threads that use the slot.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace pellory::platform {

template <class Backend>
class BackendSlot {
public:
    using Factory = std::shared_ptr<Backend> (*)();

    explicit BackendSlot(Factory makeDefault) : makeDefault_(makeDefault) {}

    std::shared_ptr<Backend> get() {
        std::lock_guard lock(mutex_);
        if (!backend_) backend_ = makeDefault_();
        return backend_;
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
    Factory makeDefault_;
};

// A slot that lives for the whole process: `static auto& slot = leakedSlot<T>(...)`.
template <class Backend>
BackendSlot<Backend>& leakedSlot(typename BackendSlot<Backend>::Factory makeDefault) {
    return *new BackendSlot<Backend>(makeDefault);
}

}  // namespace pellory::platform
