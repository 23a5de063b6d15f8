// Preloaded into the program by the sway bench: notes when the program reads sway's binding
// event and when it sends the window command that follows it, both taken at the system calls, so
// the program's own share of a press is measured without a line of its code. Each command for a
// window (`[con_id=…] …`) sent after a binding event was read appends "<read ns> <sent ns> <cpu ns>\n"
// to the file PELLORY_BENCH_IPC_TIMES names: CLOCK_MONOTONIC, and the CPU time the sending thread
// spent since it read the event (-1 when another thread read it).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view magic = "i3-ipc";
constexpr std::size_t headerSize = 14;
constexpr std::uint32_t bindingEvent = 0x80000005U;
constexpr std::uint32_t runCommand = 0;

using RecvFunction = ssize_t (*)(int, void*, size_t, int);
using SendFunction = ssize_t (*)(int, const void*, size_t, int);

std::atomic<std::int64_t> lastBinding{0};
thread_local std::int64_t bindingCpu = 0;

std::int64_t now(clockid_t clock = CLOCK_MONOTONIC) {
    timespec at{};
    ::clock_gettime(clock, &at);
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

// The type of each whole frame from the start of `bytes`, while they are frames.
template <typename Each>
void forEachFrame(const char* bytes, std::size_t size, Each each) {
    for (std::size_t at = 0; at + headerSize <= size;) {
        if (std::string_view(bytes + at, magic.size()) != magic) return;
        std::uint32_t length = 0;
        std::uint32_t type = 0;
        std::memcpy(&length, bytes + at + magic.size(), sizeof length);
        std::memcpy(&type, bytes + at + magic.size() + sizeof length, sizeof type);
        each(type, std::string_view(bytes + at + headerSize, std::min<std::size_t>(length, size - at - headerSize)));
        at += headerSize + length;
    }
}

int traceFile() {
    static const int fd = [] {
        const char* path = std::getenv("PELLORY_BENCH_IPC_TIMES");
        return path ? ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    }();
    return fd;
}

}  // namespace

extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags) {
    static const auto real = reinterpret_cast<RecvFunction>(::dlsym(RTLD_NEXT, "recv"));
    const ssize_t got = real(fd, buffer, size, flags);
    if (got >= static_cast<ssize_t>(headerSize)) {
        const auto at = now();
        forEachFrame(static_cast<const char*>(buffer), static_cast<std::size_t>(got),
                     [&](std::uint32_t type, std::string_view) {
                         if (type != bindingEvent) return;
                         lastBinding.store(at);
                         bindingCpu = now(CLOCK_THREAD_CPUTIME_ID);
                     });
    }
    return got;
}

extern "C" ssize_t send(int fd, const void* buffer, size_t size, int flags) {
    static const auto real = reinterpret_cast<SendFunction>(::dlsym(RTLD_NEXT, "send"));
    const ssize_t sent = real(fd, buffer, size, flags);
    if (sent < static_cast<ssize_t>(headerSize)) return sent;
    const auto at = now();
    bool windowCommand = false;
    forEachFrame(static_cast<const char*>(buffer), static_cast<std::size_t>(sent),
                 [&](std::uint32_t type, std::string_view payload) {
                     windowCommand = windowCommand || (type == runCommand && payload.starts_with("[con_id="));
                 });
    if (!windowCommand) return sent;
    const auto read = lastBinding.exchange(0);
    if (read == 0 || traceFile() < 0) return sent;
    // The CPU this thread spent between the two, when it read the event itself.
    const auto cpu = bindingCpu != 0 ? now(CLOCK_THREAD_CPUTIME_ID) - bindingCpu : -1;
    bindingCpu = 0;
    char line[96];
    const int length = std::snprintf(line, sizeof line, "%lld %lld %lld\n", static_cast<long long>(read),
                                     static_cast<long long>(at), static_cast<long long>(cpu));
    (void)!::write(traceFile(), line, static_cast<std::size_t>(length));
    return sent;
}
