#pragma once
// A terminal (foot, or xterm where foot cannot run) running a shell whose line takes raw bytes, so
// a keystroke typed into it arrives as the bytes a terminal makes of it (Ctrl+C as 0x03). It says when its line is raw
// through a FIFO, and keeps the first `count` bytes typed in a file, exiting once it has them.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "PlatformKit/testing/RunningProcess.h"

namespace pellory::platform::testing {

class RawTerminal {
public:
    using Run = std::function<std::unique_ptr<RunningProcess>(const std::vector<std::string>& arguments)>;

    // `run` starts the terminal with the command line given; `leading` goes before it (xterm's
    // "-e"). `folder` must be one the session's user can write into. Nothing when it never said
    // ready.
    static std::unique_ptr<RawTerminal> start(const Run& run, const std::filesystem::path& folder, std::size_t count,
                                              const std::vector<std::string>& leading = {}) {
        std::unique_ptr<RawTerminal> terminal(new RawTerminal);
        const auto ready = folder / "raw-ready";
        terminal->typed_ = folder / "raw-typed";
        std::filesystem::remove(ready);
        std::filesystem::remove(terminal->typed_);
        if (::mkfifo(ready.c_str(), 0600) != 0) return nullptr;
        // Run as root, the session's user (nobody) must be able to write it.
        if (::geteuid() == 0 && ::chown(ready.c_str(), 65534, 65534) != 0) return nullptr;
        // A FIFO's reader opened without waiting sees its first writer's line once it comes.
        const int readyFd = ::open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (readyFd < 0) return nullptr;
        auto arguments = leading;
        for (const auto& each : std::vector<std::string>{
                 "sh", "-c",
                 "stty raw -echo; echo > \"$0\"; dd bs=1 count=" + std::to_string(count) + " of=\"$1\" 2>/dev/null",
                 ready.string(), terminal->typed_.string()})
            arguments.push_back(each);
        terminal->process_ = run(arguments);
        bool said = false;
        if (terminal->process_ && terminal->process_->started()) {
            pollfd wait{readyFd, POLLIN, 0};
            said = ::poll(&wait, 1, 30000) == 1 && (wait.revents & POLLIN);
        }
        ::close(readyFd);
        return said ? std::move(terminal) : nullptr;
    }

    RunningProcess& process() { return *process_; }

    // Waits until at least `count` bytes were typed in, rechecking as the file changes; false when
    // the bound passed first.
    bool waitForBytes(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(30)) {
        if (count == 0) return true;
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0) return false;
        ::inotify_add_watch(watch, typed_.parent_path().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        bool reached = false;
        while (true) {
            std::error_code unread;
            const auto size = std::filesystem::file_size(typed_, unread);
            if (!unread && size >= count) {
                reached = true;
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd changed{watch, POLLIN, 0};
            if (::poll(&changed, 1, static_cast<int>(left.count())) > 0) {
                char events[4096];
                while (::read(watch, events, sizeof events) > 0) {}
            }
        }
        ::close(watch);
        return reached;
    }

    // The bytes typed, once it read them all and ended; what it had when the time ran out.
    std::string bytes(std::chrono::seconds bound = std::chrono::seconds(30)) {
        process_->waitForExit(bound);
        std::ifstream file(typed_, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

private:
    RawTerminal() = default;
    std::filesystem::path typed_;
    std::unique_ptr<RunningProcess> process_;
};

}  // namespace pellory::platform::testing
