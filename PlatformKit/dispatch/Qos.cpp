#include "PlatformKit/dispatch/Qos.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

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

// The kernel's sched_attr (its first version); glibc 2.36 has no wrapper, and the kernel's header
// clashes with glibc's sched_param.
struct SchedAttributes {
    std::uint32_t size = sizeof(SchedAttributes);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};
constexpr std::uint64_t keepPolicy = 0x08;  // SCHED_FLAG_KEEP_POLICY

// How long the scheduler lets the thread run before others of its level get the core; none
// keeps the kernel's default. A short one puts a woken thread ahead of those running long turns.
std::chrono::nanoseconds sliceOf(Qos qos) {
    return qos == Qos::userInteractive ? std::chrono::milliseconds(1) : std::chrono::nanoseconds(0);
}

}  // namespace

void setCurrentThreadName(const std::string& label) {
    threadLabel = label;
    pthread_setname_np(pthread_self(), kernelThreadName(label).c_str());
}

const std::string& currentThreadLabel() { return threadLabel; }

void applyQosToCurrentThread(Qos qos) {
    // On Linux the nice level belongs to the thread, addressed by its kernel id.
    const auto thread = static_cast<id_t>(gettid());
    setpriority(PRIO_PROCESS, thread, niceLevel(qos));
    // A slice of its own: kernels before 6.12 take the request and keep their default.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return;
    SchedAttributes attributes;
    attributes.flags = keepPolicy;
    attributes.nice = nice;
    attributes.runtime = static_cast<std::uint64_t>(sliceOf(qos).count());
    syscall(SYS_sched_setattr, 0, &attributes, 0U);
}

}  // namespace pellory::platform
