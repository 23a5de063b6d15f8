#include "PlatformKit/process/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory::platform {
namespace {

int writeEnd = -1;

void noteSignal(int) {
    // Only async-signal-safe work here: one byte into the pipe.
    const int saved = errno;
    const char byte = 1;
    if (writeEnd >= 0) (void)!::write(writeEnd, &byte, 1);
    errno = saved;
}

std::mutex handlerMutex;
std::function<void()> currentHandler;

void listen(int readEnd) {
    char byte = 0;
    for (;;) {
        const auto got = ::read(readEnd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        std::function<void()> handler;
        {
            std::lock_guard lock(handlerMutex);
            handler = currentHandler;
        }
        if (handler) mainQueue().async(handler);
    }
}

}  // namespace

void onQuitSignal(std::function<void()> handler) {
    {
        std::lock_guard lock(handlerMutex);
        currentHandler = std::move(handler);
    }
    static std::once_flag installed;
    std::call_once(installed, [] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        writeEnd = ends[1];
        std::thread(listen, ends[0]).detach();
        struct sigaction action {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    });
}

}  // namespace pellory::platform
