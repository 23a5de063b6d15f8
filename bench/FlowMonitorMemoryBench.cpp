// What a watch of a machine with 30,000 sockets costs in memory, and what stopping it gives back:
// the flow monitor reads a fixture /proc (30 programs with 1,000 connections each, every one in
// /proc/net/tcp) through the socket-table source, looks up the 3,000 public addresses among them
// (a name is found for one in 300) and asks every process's origin. The counters are this
// process's private resident memory, in MB: before the watch, while it watches, once it stopped
// (the source's worker has given its arena back; the monitor's trim is still held) and after the
// monitor's trim.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CoreKit/logs/DiagnosticLog.h"
#include "NetKit/FlowMonitor.h"
#include "NetKit/SocketTableFlowSource.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/process/ProcessTable.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "netshared/SocketTable.h"

namespace {

using namespace pellory;
using namespace pellory::net;

constexpr int programs = 30;
constexpr int connectionsEach = 1000;

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// /proc as a busy machine shows it: every connection established, each to a host of its own.
void writeBusyProc(const std::filesystem::path& root) {
    using platform::testing::writeFixtureFile;
    writeFixtureFile(root / "proc" / "stat", "btime 1700000000\n");
    std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    table.reserve(static_cast<std::size_t>(programs * connectionsEach) * 160);
    const auto uid = std::to_string(platform::currentUserId());
    for (int program = 0; program < programs; ++program) {
        const int pid = 2000 + program;
        const auto folder = root / "proc" / std::to_string(pid);
        const auto name = "program-" + std::to_string(program);
        writeFixtureFile(folder / "comm", name + "\n");
        writeFixtureFile(folder / "cmdline", "/usr/bin/" + name + std::string(1, '\0'));
        writeFixtureFile(folder / "status",
                         "Name:\t" + name + "\nPPid:\t1\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n");
        writeFixtureFile(folder / "stat", std::to_string(pid) + " (" + name +
                                              ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(100 * pid) +
                                              " 0\n");
        std::filesystem::create_symlink("/usr/bin/" + name, folder / "exe");
        std::filesystem::create_directories(folder / "fd");
        for (int index = 0; index < connectionsEach; ++index) {
            const int sl = program * connectionsEach + index;
            const unsigned inode = 100000u + static_cast<unsigned>(sl);
            // One address per connection: one in ten public (198.18.0.0/15), the rest on the
            // local network (10.0.0.0/8, never looked up); the local ends are 10.0.0.5.
            const unsigned first = sl % 10 == 0 ? 198u | (18u << 8) : 10u | (1u << 8);
            const unsigned remote =
                first | ((static_cast<unsigned>(sl) >> 8) << 16) | ((static_cast<unsigned>(sl) & 0xFF) << 24);
            table += "   " + std::to_string(sl) + ": 0500000A:" + hex(20000u + static_cast<unsigned>(sl % 40000), 4) +
                     " " + hex(remote, 8) + ":01BB 01 00000000:00000000 00:00000000 00000000  " + uid + "        0 " +
                     std::to_string(inode) + " 1 0\n";
            std::filesystem::create_symlink("socket:[" + std::to_string(inode) + "]",
                                            folder / "fd" / std::to_string(3 + index));
        }
    }
    writeFixtureFile(root / "proc" / "net" / "tcp", table);
}

double megabytes() {
    const auto bytes = platform::privateResidentBytes(platform::currentProcessId()).value_or(0);
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void FlowMonitor_memoryOfAWatch(benchmark::State& state) {
    platform::testing::TemporaryHome home;
    const auto root = home.path() / "machine";
    writeBusyProc(root);
    platform::ManualMainLoop loop;
    // The names, the origins and the trim wait here, so each reading is taken between them.
    platform::testing::ManualWork work;
    const auto settle = [&] {
        do {
            work.runAll();
            loop.runUntilIdle();
        } while (work.pending() > 0);
    };
    DiagnosticLog log{home.path() / "logs"};
    auto monitor = FlowMonitor::create(
        {.directory = home.path() / "support",
         .learningStartedAt = 1,
         .source = [root](int seconds) -> std::shared_ptr<FlowSource> {
             return std::make_shared<SocketTableFlowSource>(
                 seconds, [root](std::optional<std::int32_t> excluding, const std::set<FlowState>& wanted) {
                     return SocketTable::scan(excluding, wanted, {.root = root, .useSockDiag = false});
                 });
         },
         .resolver =
             [](HostResolver::Handler handler) {
                 return std::make_shared<HostResolver>(
                     std::move(handler),
                     // Every answer is cached; one in 300 is a name, as each name found redraws
                     // every row.
                     [](const std::string& address) -> std::optional<std::string> {
                         if (std::hash<std::string>{}(address) % 300 != 0) return std::nullopt;
                         return "host-" + address;
                     },
                     std::set<std::string>{});
             },
         .log = &log,
         .isSystemProcess = [](std::int32_t, const std::string&) { return false; }});

    double before = 0, watching = 0, stopped = 0, trimmed = 0;
    for (auto _ : state) {
        settle();
        before = megabytes();
        monitor->addWatcher();
        // The first sample is read on the source's own thread.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (monitor->flowCount() == 0 && std::chrono::steady_clock::now() < giveUp) {
            loop.runUntilIdle();
            std::this_thread::yield();
        }
        if (monitor->flowCount() == 0) {
            state.SkipWithError("The watch delivered no connections.");
            return;
        }
        settle();
        watching = megabytes();
        state.counters["flows"] = static_cast<double>(monitor->flowCount());
        monitor->removeWatcher();
        loop.runUntilIdle();
        stopped = megabytes();
        settle();
        trimmed = megabytes();
    }
    state.counters["beforeMB"] = before;
    state.counters["watchingMB"] = watching;
    state.counters["stoppedMB"] = stopped;
    state.counters["trimmedMB"] = trimmed;
}

}  // namespace

BENCHMARK(FlowMonitor_memoryOfAWatch)->Iterations(1)->Unit(benchmark::kMillisecond);
