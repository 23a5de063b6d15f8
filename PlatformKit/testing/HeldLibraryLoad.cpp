#include "PlatformKit/testing/HeldLibraryLoad.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace pellory::platform::testing {

HeldLibraryLoad::HeldLibraryLoad(const char* library, std::chrono::seconds bound) {
    // The fixture opens this FIFO, named after the process, as it relocates.
    const char* folder = std::getenv("TMPDIR");
    fifo_ = std::string(folder && *folder ? folder : "/tmp") + "/pellory-held-load-" + std::to_string(::getpid());
    if (::mkfifo(fifo_.c_str(), 0600) != 0) return;
    bound_ = std::thread([this, bound] {
        std::unique_lock lock(mutex_);
        if (asked_.wait_for(lock, bound, [this] { return stepDone_; })) return;
        releasedByTheBound_ = true;
        lock.unlock();
        release();
    });
    loader_ = std::thread([this, library] { library_ = ::dlopen(library, RTLD_NOW | RTLD_LOCAL); });
    writer_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);  // returns once the resolver opens it
}

void HeldLibraryLoad::release() {
    std::lock_guard lock(mutex_);
    if (released_ || writer_ < 0) return;
    released_ = true;
    const char byte = 1;
    if (::write(writer_, &byte, 1) != 1) released_ = false;
}

bool HeldLibraryLoad::waited() {
    {
        std::lock_guard lock(mutex_);
        stepDone_ = true;
    }
    asked_.notify_all();
    if (bound_.joinable()) bound_.join();
    release();
    if (loader_.joinable()) loader_.join();
    return releasedByTheBound_;
}

HeldLibraryLoad::~HeldLibraryLoad() {
    waited();
    if (library_) ::dlclose(library_);
    if (writer_ >= 0) ::close(writer_);
    if (!fifo_.empty()) ::unlink(fifo_.c_str());
}

}  // namespace pellory::platform::testing
