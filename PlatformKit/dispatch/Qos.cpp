#include "PlatformKit/dispatch/Qos.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace pellory::platform {

namespace {

thread_local std::string threadLabel;

// The kernel keeps 15 bytes of a thread's name; cut there, but not inside a UTF-8 sequence.
std::string kernelThreadName(const std::string& label) {
    constexpr std::size_t limit = 15;
    if (label.size() <= limit) return label;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
    return label.substr(0, cut);
}

int niceLevel(Qos qos) {
    switch (qos) {
    case Qos::utility: return 5;
    case Qos::background: return 10;
    case Qos::userInteractive:
    case Qos::userInitiated:
    case Qos::defaultQos: break;
    }
    return 0;
}

}  // namespace

void setCurrentThreadName(const std::string& label) {
    threadLabel = label;
    pthread_setname_np(pthread_self(), kernelThreadName(label).c_str());
}

const std::string& currentThreadLabel() { return threadLabel; }

void applyQosToCurrentThread(Qos qos) {
    // On Linux the nice level belongs to the thread, addressed by its kernel id.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceLevel(qos));
}

}  // namespace pellory::platform
