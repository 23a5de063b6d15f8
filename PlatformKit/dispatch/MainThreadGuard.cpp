#include "PlatformKit/dispatch/MainThreadGuard.h"

#include <mutex>
#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/log/Log.h"

namespace pellory::platform {

namespace {

std::mutex& mainThreadGuardMutex() {
    static std::mutex mutex;
    return mutex;
}

MainThreadWaitHandler& mainThreadWaitHandler() {
    static MainThreadWaitHandler handler;
    return handler;
}

}  // namespace

void expectOffMainThread(std::string_view what) {
    if (!mainQueue().isMainThread()) return;
    MainThreadWaitHandler handler;
    {
        std::lock_guard lock(mainThreadGuardMutex());
        handler = mainThreadWaitHandler();
    }
    if (handler) return handler(what);
    static const Logger logger("com.veskor.pellory", "dispatch");
    logger.fault("{public} ran on the main thread, which must never wait", std::string(what));
}

MainThreadWaitHandler setMainThreadWaitHandler(MainThreadWaitHandler handler) {
    std::lock_guard lock(mainThreadGuardMutex());
    return std::exchange(mainThreadWaitHandler(), std::move(handler));
}

}  // namespace pellory::platform
