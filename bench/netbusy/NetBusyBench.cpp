// PelloryNetBusyBench: the program's network monitor while the machine is busy with other work.
// A child in a process group of its own (as another user when run as root) makes loopback TCP
// connections at a given rate, each held open a fifth of a second; the flow monitor watches them
// through the socket table (`sampler`) or through the network filter's test host (`filter`: root,
// with the kernel hook where it loads, so run it under `flock /tmp/pellory-kernel-hook.lock`;
// `filter-sampled`: the host told to refuse the hook, so it samples the socket table four times a
// second and loads nothing), on a main loop of the bench's own, with a stand-in of the
// Connections view reading every row and the busiest row's connections at each change. At the end
// it prints the main thread's CPU share (its schedstat), the longest main-loop turn, the resident
// memory and what the monitor held.
//
//   PelloryNetBusyBench sampler|filter|filter-sampled RATE SECONDS [--same-user]
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "NetKit/ExtensionFlowSource.h"
#include "NetKit/FlowMonitor.h"
#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/process/ThreadSchedule.h"
#include "PlatformKit/testing/OtherUser.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "signing/CodeIdentity.h"

// The filter's test host serves a program with this identity.
PELLORY_DECLARE_CODE_IDENTITY_FOR_TEAM("TESTTEAM01", "com.veskor.pellory", "1");

namespace {

using namespace pellory;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Connects to its own listener `rate` times a second until killed, each pair held for 200 ms.
[[noreturn]] void makeConnections(int rate) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4096) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        _exit(70);
    std::deque<std::pair<Steady::time_point, std::pair<int, int>>> open;
    const auto step = std::chrono::nanoseconds(1'000'000'000LL / rate);
    auto next = Steady::now();
    for (;;) {
        const auto now = Steady::now();
        while (next <= now) {
            const int client = socket(AF_INET, SOCK_STREAM, 0);
            if (client >= 0 && connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const int accepted = accept(listener, nullptr, nullptr);
                open.push_back({now + 200ms, {client, accepted}});
            } else if (client >= 0) {
                close(client);
            }
            next += step;
        }
        while (!open.empty() && open.front().first <= now) {
            close(open.front().second.first);
            if (open.front().second.second >= 0) close(open.front().second.second);
            open.pop_front();
        }
        std::this_thread::sleep_until(next);
    }
}

// The calling thread's time on a CPU and waiting for one (nothing read counts as none).
platform::ThreadSchedule threadTimes() {
    return platform::threadSchedule(platform::currentThreadId()).value_or(platform::ThreadSchedule{});
}
std::uint64_t threadCpuNanoseconds() { return static_cast<std::uint64_t>(threadTimes().running.count()); }

std::uint64_t residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
    return 0;
}

// The main loop: drains the main queue whenever it is woken, timing each turn.
class Loop final : public platform::MainQueueDriver {
public:
    void wake() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        ready_.notify_one();
    }
    void runFor(std::chrono::seconds length) {
        const auto end = Steady::now() + length;
        while (Steady::now() < end) {
            {
                std::unique_lock lock(mutex_);
                ready_.wait_until(lock, end, [this] { return woken_; });
                woken_ = false;
            }
            const auto started = Steady::now();
            const auto before = threadTimes();
            platform::mainQueue().drain();
            const auto took = Steady::now() - started;
            const auto after = threadTimes();
            if (took > longest) {
                longest = took;
                longestCpu = after.running - before.running;
                longestWaitingForCpu = after.waiting - before.waiting;
            }
        }
    }
    Steady::duration longest{};
    // Of the longest turn: its time on a CPU and waiting for one.
    std::chrono::nanoseconds longestCpu{};
    std::chrono::nanoseconds longestWaitingForCpu{};

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool woken_ = false;
};

// Starts the filter's test host serving this executable; its pid, once it listens.
pid_t startFilter(const std::filesystem::path& host, const std::filesystem::path& folder, bool refuseHook) {
    int pipes[2];
    if (pipe(pipes) != 0) return -1;
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipes[1], 1);
        close(pipes[0]);
        if (refuseHook) platform::setEnvironmentVariable("PELLORY_REFUSE_CONNECTION_HOOK", "1");
        execl(host.c_str(), host.c_str(), folder.c_str(), self.c_str(), nullptr);
        _exit(127);
    }
    close(pipes[1]);
    std::string output;
    char buffer[512];
    while (output.find("The network filter listens at") == std::string::npos) {
        const auto got = read(pipes[0], buffer, sizeof buffer);
        if (got <= 0) return -1;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    std::cout << (output.find("source: hook") != std::string::npos ? "The filter reads the kernel hook.\n"
                                                                   : "The filter samples the socket table.\n");
    // Whatever it writes later goes nowhere.
    const int null = open("/dev/null", O_WRONLY);
    std::thread([fd = pipes[0], null] {
        char sink[4096];
        while (read(fd, sink, sizeof sink) > 0) {}
        close(null);
    }).detach();
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view kind = argc >= 4 ? argv[1] : "";
    int rate = 0;
    int seconds = 0;
    if ((kind != "sampler" && kind != "filter" && kind != "filter-sampled") || argc < 4 ||
        std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), rate).ec != std::errc{} || rate < 1 ||
        std::from_chars(argv[3], argv[3] + std::strlen(argv[3]), seconds).ec != std::errc{} || seconds < 1) {
        std::cerr << "Usage: PelloryNetBusyBench sampler|filter|filter-sampled RATE SECONDS [--same-user]. Give the "
                     "source, the "
                     "connections a second and how long to run.\n";
        return 64;
    }
    const bool sameUser = argc >= 5 && std::string_view(argv[4]) == "--same-user";
    const bool otherUser = !sameUser && getuid() == 0;

    const pid_t load = fork();
    if (load == 0) {
        setsid();
        if (otherUser && !platform::testing::becomeUser(65534, 65534)) _exit(70);
        makeConnections(rate);
    }
    std::cout << std::unitbuf << "Load: " << rate << " loopback connections a second, each held 200 ms, from "
              << (otherUser ? "another user" : "another process group of this user") << ".\n";

    platform::testing::TemporaryHome home;
    pid_t filter = -1;
    net::FlowMonitor::Options options;
    options.directory = home.path();
    options.isSystemProcess = [](std::int32_t, const std::string&) { return false; };
    if (kind != "sampler") {
        const auto folder = home.path() / "run";
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        filter = startFilter(PELLORY_NET_FILTER_TEST_HOST, folder, kind == "filter-sampled");
        if (filter < 0) {
            std::cerr << "The filter's test host did not start.\n";
            kill(load, SIGKILL);
            return 70;
        }
        options.extensionSource = [folder]() -> std::shared_ptr<net::FlowSource> {
            net::ExtensionFlowSource::Link link;
            link.socketPath = folder / "netfilter.sock";
            link.team = "TESTTEAM01";
            link.filterDigest = CodeIdentity::cdHash(PELLORY_NET_FILTER_TEST_HOST);
            link.filterUser = getuid();
            return std::make_shared<net::ExtensionFlowSource>(3, link);
        };
    }

    platform::mainQueue().adoptCurrentThread();
    auto loop = std::make_shared<Loop>();
    platform::mainQueue().setDriver(loop);
    auto monitor = net::FlowMonitor::create(std::move(options));
    // The Connections view's stand-in: every row's facts, and each shown connection of the busiest.
    std::size_t changes = 0;
    std::size_t linesMade = 0;
    auto viewed = monitor->changed.connect([&] {
        ++changes;
        std::size_t busiest = 0;
        const net::AppFlows* expanded = nullptr;
        for (const auto& row : monitor->apps()) {
            if (!expanded || row.flowCount > busiest) {
                expanded = &row;
                busiest = row.flowCount;
            }
        }
        if (!expanded) return;
        std::string text;
        for (const auto& flow : expanded->flows) {
            text =
                monitor->label(flow.remote.address) + " " + flow.remote.display() + " pid " + std::to_string(flow.pid);
            ++linesMade;
        }
    });
    if (kind != "sampler") monitor->useExtension(true);
    monitor->addWatcher();
    // The first readings settle before the measured part.
    loop->runFor(5s);
    loop->longest = {};
    loop->longestCpu = {};
    loop->longestWaitingForCpu = {};
    const auto cpuBefore = threadCpuNanoseconds();
    const auto changesBefore = changes;
    const auto started = Steady::now();
    loop->runFor(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Steady::now() - started).count();
    const double cpu = static_cast<double>(threadCpuNanoseconds() - cpuBefore) / 1e9;

    const auto held = monitor->holding();
    std::printf("Source: %s (%s)\n", std::string(kind).c_str(),
                monitor->prefersExtension() ? "the filter" : "the socket table");
    std::printf("Main thread: %.2f s of CPU in %.1f s = %.2f%% of a core\n", cpu, wall, 100 * cpu / wall);
    const auto ms = [](auto duration) { return std::chrono::duration<double, std::milli>(duration).count(); };
    std::printf("Longest main-loop turn: %.1f ms (%.1f ms on a CPU, %.1f ms waiting for one, the rest blocked)\n",
                ms(loop->longest), ms(loop->longestCpu), ms(loop->longestWaitingForCpu));
    std::printf("Resident: %.1f MB\n", static_cast<double>(residentKilobytes()) / 1024);
    std::printf("Changes shown: %zu (%.1f a second); connection lines made: %zu\n", changes - changesBefore,
                static_cast<double>(changes - changesBefore) / wall, linesMade);
    std::printf("Monitor holds: %zu connections, %zu rows (flows %zu, names %zu, origins %zu); missed %lld\n",
                monitor->flowCount(), monitor->apps().size(), held.flows, held.names, held.origins,
                static_cast<long long>(monitor->missed()));
    monitor->removeWatcher();
    kill(load, SIGKILL);
    waitpid(load, nullptr, 0);
    if (filter > 0) {
        kill(filter, SIGTERM);
        waitpid(filter, nullptr, 0);
    }
    return 0;
}
