#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/X11Session.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"
#include "PlatformKitLinux/x11/Connection.h"
#include "PlatformKitLinux/x11/Desktop.h"
#include "PlatformKitLinux/x11/X11Workspace.h"

namespace {

using namespace pellory;
using namespace pellory::platform;

// The frontmost application on a private X server under a window manager, found as the program
// finds it: the active window's owner (this process) and its desktop entry, on this machine's
// /proc and application folders.
void BM_X11FrontmostApplication(benchmark::State& state) {
    testing::CapturedLog log;
    std::string why;
    auto session = testing::X11Session::start(&why);
    if (!session || !session->startWindowManager(&why)) {
        state.SkipWithError(("no X server for the benchmark: " + why).c_str());
        return;
    }
    auto connection = x11::Connection::open(session->display());
    if (!connection) {
        state.SkipWithError(connection.error().c_str());
        return;
    }
    const auto window = session->createWindow(100, 100, 300, 200, "Frontmost", LinuxWorkspace().ownProcessIdentifier());
    if (!window || !session->waitUntil([&] {
            const auto active = session->property(session->root(), "_NET_ACTIVE_WINDOW");
            return !active.empty() && active.front() == window;
        })) {
        state.SkipWithError("the window manager did not make the window active");
        return;
    }
    auto linux = std::make_shared<LinuxWorkspace>();
    x11::X11Workspace workspace(linux, std::make_shared<x11::Desktop>(*connection),
                                [linux](const x11::WindowOwner& owner) {
                                    return linux->application(owner.pid, WindowClass{owner.instance, owner.className});
                                });
    for (auto _ : state) {
        auto frontmost = workspace.frontmostApplication();
        if (!frontmost || frontmost->processIdentifier != LinuxWorkspace().ownProcessIdentifier()) {
            state.SkipWithError("the frontmost application is not this process");
            break;
        }
        benchmark::DoNotOptimize(frontmost);
    }
}
BENCHMARK(BM_X11FrontmostApplication)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The part of that lookup without X: one process's facts and its desktop entry.
void BM_ApplicationOfOneProcess(benchmark::State& state) {
    LinuxWorkspace workspace;
    for (auto _ : state) {
        auto application = workspace.application(LinuxWorkspace().ownProcessIdentifier(), WindowClass{"pellory", "Pellory"});
        if (!application) {
            state.SkipWithError("this process has no application");
            break;
        }
        benchmark::DoNotOptimize(application);
    }
}
BENCHMARK(BM_ApplicationOfOneProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
