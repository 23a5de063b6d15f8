#include "PlatformKit/testing/RunningProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace pellory::platform::testing {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

RunningProcess::RunningProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment, std::vector<int> inherit) {
    int output[2], error[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(error, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, error[1], 2);
    // dup2 onto itself clears close-on-exec for the descriptors the child should keep.
    for (int fd : inherit) posix_spawn_file_actions_adddup2(&actions, fd, fd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so the test's terminal signals never reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> argumentStore{executable.string()};
    argumentStore.insert(argumentStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentStore) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentStore;
    for (const auto& [name, value] : environment) environmentStore.push_back(name + "=" + value);
    // A sanitizer build's child keeps the test's sanitizer settings (its suppressions above all).
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name); value && !environment.contains(name))
            environmentStore.push_back(std::string(name) + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : environmentStore) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int status = ::posix_spawn(&pid_, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    ::close(error[1]);
    if (status != 0) {
        pid_ = -1;
        ::close(output[0]);
        ::close(error[0]);
        return;
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) throw std::runtime_error("eventfd failed");
    open_ = true;
    reader_ = std::thread([this, outputFd = output[0], errorFd = error[0]] { drain(outputFd, errorFd); });
}

RunningProcess::~RunningProcess() {
    if (pid_ > 0 && !exit_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
        reader_.join();
    }
    if (stopFd_ >= 0) ::close(stopFd_);
}

// The draining thread: appends what each stream brings until both close or the object goes.
void RunningProcess::drain(int outputFd, int errorFd) {
    int fds[2]{outputFd, errorFd};
    char buffer[65536];
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd polled[3]{{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(polled, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (polled[2].revents) break;
        for (int i = 0; i < 2; ++i) {
            if (polled[i].revents == 0) continue;
            const auto got = ::read(fds[i], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            std::lock_guard lock(mutex_);
            if (got > 0) {
                (i == 0 ? output_ : error_).append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i]);
                fds[i] = -1;
            }
            grew_.notify_all();
        }
    }
    for (const int fd : fds)
        if (fd >= 0) ::close(fd);
    std::lock_guard lock(mutex_);
    open_ = false;
    grew_.notify_all();
}

std::string RunningProcess::standardOutput() const {
    std::lock_guard lock(mutex_);
    return output_;
}

std::string RunningProcess::standardError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::optional<std::size_t> RunningProcess::waitFor(const std::string& stream, std::size_t from, std::string_view text,
                                                   std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    std::size_t at = std::string::npos;
    grew_.wait_until(lock, Clock::now() + bound, [&] {
        at = stream.find(text, from);
        return at != std::string::npos || !open_;
    });
    if (at == std::string::npos) return std::nullopt;
    return at + text.size();
}

bool RunningProcess::waitForError(std::string_view text, std::chrono::milliseconds bound) {
    return waitFor(error_, 0, text, bound).has_value();
}

bool RunningProcess::waitForOutput(std::string_view text, std::chrono::milliseconds bound) {
    return waitFor(output_, 0, text, bound).has_value();
}

bool RunningProcess::waitForNextOutput(std::string_view text, std::chrono::milliseconds bound) {
    return waitForNext(output_, outputSearched_, text, bound);
}

bool RunningProcess::waitForNextError(std::string_view text, std::chrono::milliseconds bound) {
    return waitForNext(error_, errorSearched_, text, bound);
}

bool RunningProcess::waitForNext(const std::string& stream, std::size_t& searched, std::string_view text,
                                 std::chrono::milliseconds bound) {
    const auto end = waitFor(stream, searched, text, bound);
    if (end) searched = *end;
    return end.has_value();
}

void RunningProcess::signal(int number) {
    if (pid_ > 0 && !exit_) ::kill(pid_, number);
}

bool RunningProcess::reap(bool block) {
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != pid_) return false;
    if (WIFSIGNALED(status))
        exit_ = Exit{128 + WTERMSIG(status), WTERMSIG(status)};
    else
        exit_ = Exit{WEXITSTATUS(status), std::nullopt};
    return true;
}

std::optional<RunningProcess::Exit> RunningProcess::waitForExit(std::chrono::milliseconds bound) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = Clock::now() + bound;
    // The streams close when the program (and whatever it started) is gone.
    {
        std::unique_lock lock(mutex_);
        grew_.wait_until(lock, deadline, [&] { return !open_; });
    }
    if (exit_) return exit_;
    if (reap(false)) return exit_;
    // Streams closed before the exit, or held open by a child it left behind: wait on the
    // process itself for what is left of the bound.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (handle < 0) return reap(true) ? exit_ : std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd exited{handle, POLLIN, 0};
    const int ready = ::poll(&exited, 1, static_cast<int>(std::max<long long>(0, left)));
    ::close(handle);
    if (ready == 1 && reap(true)) return exit_;
    return std::nullopt;
}

}  // namespace pellory::platform::testing
