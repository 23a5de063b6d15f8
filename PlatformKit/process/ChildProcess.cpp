#include "PlatformKit/process/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <tuple>
#include <utility>

#include "PlatformKit/dispatch/MainThreadGuard.h"

extern char** environ;

namespace pellory::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long streams are still read after the program ended while something it started keeps
// them open.
constexpr auto grace = std::chrono::seconds(2);
// Without a process descriptor the exit is noticed by polling this often.
constexpr auto exitPollInterval = std::chrono::milliseconds(20);

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    FileDescriptor read, write;
};

std::string errorText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

std::optional<Pipe> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

class ErrorMaker {
public:
    explicit ErrorMaker(const ProcessRequest& request) : program_(request.executable.string()) {}
    std::unexpected<ProcessError> operator()(ProcessError::Kind kind, std::string detail) const {
        return std::unexpected(ProcessError{kind, std::move(detail), program_});
    }

private:
    std::string program_;
};

std::string searchPath(const ProcessRequest& request) {
    if (request.environment) {
        if (const auto found = request.environment->find("PATH"); found != request.environment->end())
            return found->second;
    } else if (const char* path = std::getenv("PATH")) {
        return path;
    }
    return "/bin:/usr/bin";
}

// The path to hand to posix_spawn, absolute so that a working folder does not change it.
std::expected<std::filesystem::path, ProcessError> resolveExecutable(const ProcessRequest& request) {
    const ErrorMaker fail(request);
    const std::string name = request.executable.string();
    if (name.empty()) return fail(ProcessError::Kind::notFound, "no program was named");

    std::error_code ignored;
    if (name.find('/') != std::string::npos) {
        struct stat info {};
        if (::stat(name.c_str(), &info) != 0) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR) return fail(ProcessError::Kind::notFound, errorText(error));
            return fail(ProcessError::Kind::notExecutable, errorText(error));
        }
        if (S_ISDIR(info.st_mode)) return fail(ProcessError::Kind::notExecutable, "it is a folder");
        if (::access(name.c_str(), X_OK) != 0) return fail(ProcessError::Kind::notExecutable, errorText(errno));
        return std::filesystem::absolute(request.executable, ignored);
    }

    bool sawNonExecutable = false;
    const std::string path = searchPath(request);
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        std::string folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        if (::access(candidate.c_str(), X_OK) == 0) return std::filesystem::absolute(candidate, ignored);
        sawNonExecutable = true;
    }
    if (sawNonExecutable) return fail(ProcessError::Kind::notExecutable, "it is not executable");
    return fail(ProcessError::Kind::notFound, "it is not in any folder of PATH");
}

// Readable once the program has ended. The system call, since glibc 2.36's header lacks C linkage.
int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Writing to a program that stopped reading raises SIGPIPE; it is kept pending on this thread
// while the program runs and taken back afterwards, so it can never end the whole app.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_);
    }
    ~SigpipeBlock() {
        if (!wasPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec zero{};
                sigtimedwait(&pipeSet_, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipeSet_{};
    sigset_t previous_{};
    bool wasPending_ = false;
};

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
};

// The program leads its own process group, so a time-out also reaches what it started.
void signalProgram(pid_t pid, int signal) {
    if (::kill(-pid, signal) != 0) ::kill(pid, signal);
}

int waitMilliseconds(SteadyClock::time_point now,
                     std::initializer_list<std::optional<SteadyClock::time_point>> deadlines, bool pollForExit) {
    std::optional<SteadyClock::duration> wait;
    for (const auto& deadline : deadlines) {
        if (!deadline) continue;
        const auto left = std::max(SteadyClock::duration::zero(), *deadline - now);
        wait = wait ? std::min(*wait, left) : left;
    }
    if (pollForExit) wait = wait ? std::min<SteadyClock::duration>(*wait, exitPollInterval) : exitPollInterval;
    if (!wait) return -1;
    // Round up so a deadline is not polled for repeatedly just before it falls due.
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    return static_cast<int>(std::min<decltype(millis)>(millis, 60'000));
}

enum class Drain { open, closed, failed };

Drain readAvailable(int fd, std::string& into, std::size_t limit, bool& truncated) {
    std::array<char, 65536> buffer;
    while (true) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            const auto read = static_cast<std::size_t>(count);
            const std::size_t room = limit > into.size() ? limit - into.size() : 0;
            into.append(buffer.data(), std::min(read, room));
            if (read > room) truncated = true;
            continue;
        }
        if (count == 0) return Drain::closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Drain::open;
        return Drain::failed;
    }
}

}  // namespace

std::string ProcessError::description() const {
    switch (kind) {
    case Kind::notFound:
        if (program.empty()) return "No program was named to run.";
        return fmt::format("The program \"{}\" could not be found.", program);
    case Kind::notExecutable: return fmt::format("The program \"{}\" cannot be run: {}.", program, detail);
    case Kind::launchFailed: return fmt::format("The program \"{}\" could not be started: {}.", program, detail);
    case Kind::ioFailure: return fmt::format("Exchanging data with the program \"{}\" failed: {}.", program, detail);
    }
    return fmt::format("The program \"{}\" failed: {}.", program, detail);
}

std::expected<ProcessResult, ProcessError> runProcess(const ProcessRequest& request) {
    expectOffMainThread("Running the program " + request.executable.string());
    const ErrorMaker fail(request);
    using Kind = ProcessError::Kind;

    const auto executable = resolveExecutable(request);
    if (!executable) return std::unexpected(executable.error());

    if (std::any_of(request.arguments.begin(), request.arguments.end(), holdsNul))
        return fail(Kind::launchFailed, "an argument holds a NUL character");
    std::vector<std::string> environmentEntries;
    if (request.environment) {
        for (const auto& [key, value] : *request.environment) {
            if (key.empty() || key.find('=') != std::string::npos || holdsNul(key) || holdsNul(value))
                return fail(Kind::launchFailed, fmt::format("the environment variable name \"{}\" is not valid", key));
            environmentEntries.push_back(key + "=" + value);
        }
    }
    if (request.workingDirectory) {
        std::error_code error;
        if (!std::filesystem::is_directory(*request.workingDirectory, error))
            return fail(Kind::launchFailed,
                        fmt::format("the working folder \"{}\" does not exist", request.workingDirectory->string()));
    }

    auto input = makePipe();
    auto output = makePipe();
    auto errors = makePipe();
    if (!input || !output || !errors) return fail(Kind::launchFailed, errorText(errno));

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, input->read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, output->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(
        &setup.actions, request.mergeStandardError ? output->write.get() : errors->write.get(), STDERR_FILENO);
    if (request.workingDirectory)
        posix_spawn_file_actions_addchdir_np(&setup.actions, request.workingDirectory->c_str());
    // Descriptors other threads opened without O_CLOEXEC stay out of the program.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.attributes, &signals);
    // Signals this process ignores (SIGPIPE) must not stay ignored in the program.
    sigfillset(&signals);
    sigdelset(&signals, SIGKILL);
    sigdelset(&signals, SIGSTOP);
    posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const std::string programName = request.executable.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(programName.c_str()));
    for (const auto& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (request.environment) {
        for (auto& entry : environmentEntries) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    const SigpipeBlock sigpipeBlock;
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, executable->c_str(), &setup.actions, &setup.attributes, argv.data(),
                                         request.environment ? envp.data() : environ);
    if (spawnError != 0) return fail(Kind::launchFailed, errorText(spawnError));

    input->read.reset();
    output->write.reset();
    errors->write.reset();
    FileDescriptor stdinFd = std::move(input->write);
    FileDescriptor stdoutFd = std::move(output->read);
    FileDescriptor stderrFd = std::move(errors->read);
    if (request.mergeStandardError) stderrFd.reset();
    FileDescriptor processFd(openProcessDescriptor(pid));

    ProcessResult result;
    std::optional<std::string> ioFailure;
    if (!setNonBlocking(stdinFd.get()) || !setNonBlocking(stdoutFd.get()) ||
        (stderrFd.isOpen() && !setNonBlocking(stderrFd.get())))
        ioFailure = errorText(errno);
    std::size_t written = 0;
    if (request.standardInput.empty()) stdinFd.reset();

    // A stop request wakes the wait below through this pipe.
    auto stopPipe = request.stopToken.stop_possible() ? makePipe() : std::optional<Pipe>();
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (stopPipe) {
        const int wake = stopPipe->write.get();
        onStop.emplace(request.stopToken, std::function<void()>([wake] {
                           const char byte = 1;
                           [[maybe_unused]] const auto written = ::write(wake, &byte, 1);
                       }));
    }

    const auto started = SteadyClock::now();
    std::optional<SteadyClock::time_point> timeLimit;
    if (request.timeout > Duration::zero()) timeLimit = started + request.timeout;
    std::optional<SteadyClock::time_point> killAt;
    std::optional<SteadyClock::time_point> stopReadingAt;
    bool exited = false;
    int status = 0;

    while (!ioFailure) {
        if (!exited) {
            pid_t reaped;
            do reaped = ::waitpid(pid, &status, WNOHANG);
            while (reaped < 0 && errno == EINTR);
            if (reaped == pid) {
                exited = true;
                stopReadingAt = SteadyClock::now() + grace;
                processFd.reset();
                stdinFd.reset();
            } else if (reaped < 0) {
                ioFailure = errorText(errno);
                break;
            }
        }
        if (exited && !stdoutFd.isOpen() && !stderrFd.isOpen()) break;

        const auto now = SteadyClock::now();
        if (exited && now >= *stopReadingAt) break;
        if (!exited && timeLimit && now >= *timeLimit && !result.timedOut) {
            result.timedOut = true;
            signalProgram(pid, SIGTERM);
            killAt = now + request.terminationGrace;
        }
        if (!exited && !result.stopped && !result.timedOut && request.stopToken.stop_requested()) {
            result.stopped = true;
            signalProgram(pid, SIGTERM);
            killAt = now + request.terminationGrace;
        }
        if (!exited && killAt && now >= *killAt) {
            signalProgram(pid, SIGKILL);
            killAt.reset();
        }

        std::array<pollfd, 5> fds{};
        std::size_t count = 0;
        auto watch = [&](const FileDescriptor& fd, short events) -> pollfd* {
            if (!fd.isOpen()) return nullptr;
            fds[count] = pollfd{fd.get(), events, 0};
            return &fds[count++];
        };
        pollfd* stdinPoll = watch(stdinFd, POLLOUT);
        pollfd* stdoutPoll = watch(stdoutFd, POLLIN);
        pollfd* stderrPoll = watch(stderrFd, POLLIN);
        if (!exited) watch(processFd, POLLIN);
        if (!exited && !result.stopped && stopPipe) watch(stopPipe->read, POLLIN);

        const int timeout = waitMilliseconds(
            now, {result.timedOut || exited ? std::nullopt : timeLimit, exited ? std::nullopt : killAt, stopReadingAt},
            !exited && !processFd.isOpen());
        const int ready = ::poll(fds.data(), count, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ioFailure = errorText(errno);
            break;
        }

        if (stdinPoll && stdinPoll->revents != 0) {
            const std::string_view rest = std::string_view(request.standardInput).substr(written);
            const ssize_t sent = ::write(stdinFd.get(), rest.data(), rest.size());
            if (sent > 0) {
                written += static_cast<std::size_t>(sent);
                if (written == request.standardInput.size()) stdinFd.reset();
            } else if (sent < 0 && errno == EPIPE) {
                // The program stopped reading; what it did not take is not an error of ours.
                stdinFd.reset();
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                ioFailure = errorText(errno);
                break;
            }
        }
        for (auto [watched, fd, into] : {std::tuple{stdoutPoll, &stdoutFd, &result.standardOutput},
                                         std::tuple{stderrPoll, &stderrFd, &result.standardError}}) {
            if (!watched || watched->revents == 0) continue;
            const Drain drained = readAvailable(fd->get(), *into, request.outputLimit, result.outputTruncated);
            if (drained == Drain::closed) fd->reset();
            if (drained == Drain::failed) ioFailure = errorText(errno);
        }
    }

    if (!exited) {
        // Only after a failure of our own: the program must not outlive the call or stay a zombie.
        signalProgram(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    if (ioFailure) return fail(Kind::ioFailure, *ioFailure);

    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.terminationSignal = WTERMSIG(status);
        result.exitStatus = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace pellory::platform
