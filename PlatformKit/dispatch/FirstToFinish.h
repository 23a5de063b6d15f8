#pragma once
// A one-shot gate for work that can end two ways (an answer or its deadline): only the first
// to take it goes on. Shared between threads.
#include <mutex>
#include <utility>

namespace pellory::platform {

class FirstToFinish {
public:
    bool take() {
        std::lock_guard guard(lock_);
        return !std::exchange(taken_, true);
    }

private:
    std::mutex lock_;
    bool taken_ = false;
};

}  // namespace pellory::platform
