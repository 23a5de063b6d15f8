// A shortcut to a moved window, the whole road: a key chord typed through XTEST, the hotkey
// engine's grab, the hand-off to the window queue, the action runner and the X11 window backend, until
// openbox's ConfigureNotify shows the window at its new place; beside the usual Linux way, sxhkd
// running xdotool, in the same run on the same server. Needs sxhkd and xdotool for the second
// (bench/window-compare installs them); without them that benchmark skips.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <poll.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ActionKit/ActionRunner.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "HotkeyEngine/HotkeyEngine.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/SerialQueue.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/testing/ScopedEnvironment.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKit/testing/X11Session.h"
#include "PlatformKitLinux/SystemBackends.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"
#include "PlatformKitLinux/x11/Connection.h"
#include "PlatformKitLinux/x11/WindowBackends.h"
#include "PlatformKitLinux/x11/X11EventSystem.h"
#include "bench/BenchSupport.h"
#include "bench/window/ProcessCpu.h"

extern char** environ;

namespace {

using namespace pellory;
using namespace pellory::platform;
using bench::percentile;
using testing::X11Session;
using Clock = std::chrono::steady_clock;

class SilentMoveLogSink final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A window of another process's without _NET_WM_PID, as many programs' windows are, so the
// program finds its owner through X-Resource. A child holds it on a connection of its own until
// the pipe to it closes; the benchmark's own windows would be the frontmost program's, which
// window commands leave alone.
struct ForeignWindow {
    pid_t pid = -1;
    int hold = -1;  // the parent's end of the pipe the child waits on
    std::uint32_t id = 0;

    explicit ForeignWindow(const std::string& display) {
        int ready[2], held[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(held, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(held[1]);
            ::_exit(serve(display, ready[1], held[0]));
        }
        ::close(ready[1]);
        ::close(held[0]);
        hold = held[1];
        std::uint32_t window = 0;
        if (pid > 0 && ::read(ready[0], &window, sizeof window) == sizeof window) id = window;
        ::close(ready[0]);
    }
    ~ForeignWindow() {
        if (hold >= 0) ::close(hold);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    // In the child: maps the window where the other benchmarks' window was, tells its id once
    // openbox framed it, then reads what the server sends until `held` closes.
    static int serve(const std::string& display, int ready, int held) {
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c)) return 1;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t values[] = {screen->white_pixel,
                                        XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 200, 150, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        static constexpr char title[] = "Bench";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1,
                            title);
        static constexpr char windowClass[] = "pellory-bench\0PelloryBench";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof windowClass,
                            windowClass);
        // USPosition and USSize: openbox keeps the place and size asked.
        const std::uint32_t hints[18] = {1 | 2, 200, 150, 400, 300};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            hints);
        static constexpr char extentsName[] = "_NET_FRAME_EXTENTS";
        auto* extents = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof extentsName - 1, extentsName), nullptr);
        const xcb_atom_t frameExtents = extents ? extents->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(extents);
        xcb_map_window(c, window);
        xcb_flush(c);
        bool mapped = false, framed = false;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!mapped || !framed) {
            auto* event = xcb_poll_for_event(c);
            if (!event) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0 || xcb_connection_has_error(c)) return 1;
                pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
                ::poll(&wait, 1, static_cast<int>(left.count()));
                continue;
            }
            const auto type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY) mapped = true;
            if (type == XCB_PROPERTY_NOTIFY &&
                reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == frameExtents)
                framed = true;
            std::free(event);
        }
        if (::write(ready, &window, sizeof window) != sizeof window) return 1;
        ::close(ready);
        for (;;) {
            while (auto* event = xcb_poll_for_event(c)) std::free(event);
            if (xcb_connection_has_error(c)) break;
            pollfd waits[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {held, POLLIN, 0}};
            ::poll(waits, 2, -1);
            if (waits[1].revents) break;
        }
        xcb_disconnect(c);
        return 0;
    }
};

// Xvfb, openbox, one window of another process's without _NET_WM_PID made active, and an observer connection of the
// benchmark's own that types through XTEST and sees the window's ConfigureNotify events.
struct MoveDesktop {
    std::unique_ptr<X11Session> session;
    std::unique_ptr<testing::ScopedEnvironment> environment;
    std::unique_ptr<ForeignWindow> target;
    Backends previous = installedBackends();
    std::shared_ptr<LogSink> previousSink = logSink();
    std::string why;
    std::shared_ptr<x11::Connection> connection;
    xcb_connection_t* observer = nullptr;
    std::uint32_t window = 0, frameWindow = 0;
    int areaX = 0, half = 0, extentsLeftRight = 0;
    std::uint32_t areaTop = 0, moveResize = 0;  // the work area's top; the _NET_MOVERESIZE_WINDOW atom
    std::uint8_t control = 0;
    // Held, in order, around each chord's key; Ctrl alone unless a benchmark says otherwise.
    std::vector<std::uint8_t> chordModifiers;

    // The frame's x and width and the client's width, as the latest ConfigureNotify said.
    int frameX = 0, frameWidth = 0, clientWidth = 0;

    MoveDesktop() {
        installLogSink(std::make_shared<SilentMoveLogSink>());
        session = X11Session::start(&why);
        if (!session || !session->startWindowManager(&why)) {
            session.reset();
            return;
        }
        // Forked before the program's connection and threads are made.
        target = std::make_unique<ForeignWindow>(session->display());
        environment = std::make_unique<testing::ScopedEnvironment>(std::map<std::string, std::optional<std::string>>{
            {"DISPLAY", session->display()}, {"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", std::nullopt}});
        // The program's backends, with the X11 ones made again as it makes them on a connection
        // whose round trips the benchmark counts.
        auto backends = systemBackends();
        auto opened = x11::Connection::open(session->display());
        if (!opened) {
            why = opened.error();
            session.reset();
            return;
        }
        connection = *opened;
        auto base = std::make_shared<LinuxWorkspace>();
        auto windows =
            x11::windowBackends(connection, base, backends.sessionEvents, [base](const x11::WindowOwner& owner) {
                return base->application(owner.pid, WindowClass{owner.instance, owner.className});
            });
        backends.accessibility = windows.accessibility;
        backends.screens = windows.screens;
        backends.workspace = windows.workspace;
        backends.sessionEvents = windows.sessionEvents;
        backends.events = std::make_shared<x11::X11EventSystem>(connection);
        install(backends);
        // The logs go nowhere: they would fill the benchmark's output.
        installLogSink(std::make_shared<SilentMoveLogSink>());
        auto& x = *session;
        window = target->id;
        x.sendRequest(window, "_NET_ACTIVE_WINDOW", {2, 0, 0});
        if (!window || !x.waitUntil([&] {
                return x.property(x.root(), "_NET_ACTIVE_WINDOW") == std::vector<std::uint32_t>{window} &&
                       x.property(window, "_NET_FRAME_EXTENTS").size() == 4;
            })) {
            why = "the benchmark's window did not show or become active";
            session.reset();
            return;
        }
        auto area = x.property(x.root(), "_NET_WORKAREA");
        area.resize(4, 0);
        areaX = static_cast<int>(area[0]);
        areaTop = area[1];
        moveResize = x.atom("_NET_MOVERESIZE_WINDOW");
        half = static_cast<int>(area[2]) / 2;
        const auto extents = x.property(window, "_NET_FRAME_EXTENTS");
        extentsLeftRight = static_cast<int>(extents[0] + extents[1]);
        const auto keys = x.keycodes({0xffe3});
        control = keys.empty() ? 0 : keys.front();
        chordModifiers = {control};

        observer = xcb_connect(x.display().c_str(), nullptr);
        auto* tree = xcb_query_tree_reply(observer, xcb_query_tree(observer, window), nullptr);
        frameWindow = tree ? tree->parent : window;
        std::free(tree);
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(observer, window, XCB_CW_EVENT_MASK, &mask);
        xcb_change_window_attributes(observer, frameWindow, XCB_CW_EVENT_MASK, &mask);
        auto* frame = xcb_get_geometry_reply(observer, xcb_get_geometry(observer, frameWindow), nullptr);
        auto* client = xcb_get_geometry_reply(observer, xcb_get_geometry(observer, window), nullptr);
        if (frame && client) {
            frameX = frame->x;
            frameWidth = frame->width + 2 * frame->border_width;
            clientWidth = client->width;
        }
        std::free(frame);
        std::free(client);
    }
    ~MoveDesktop() {
        target.reset();
        if (observer) xcb_disconnect(observer);
        install(previous);
        connection.reset();
        installLogSink(previousSink);
        environment.reset();
    }

    std::uint8_t keycode(std::uint32_t keysym) {
        const auto keys = session->keycodes({keysym});
        return keys.empty() ? 0 : keys.front();
    }

    void typeChord(std::uint8_t key) {
        for (const auto modifier : chordModifiers)
            xcb_test_fake_input(observer, XCB_KEY_PRESS, modifier, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(observer, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(observer, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto modifier = chordModifiers.rbegin(); modifier != chordModifiers.rend(); ++modifier)
            xcb_test_fake_input(observer, XCB_KEY_RELEASE, *modifier, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(observer);
    }

    bool isAt(bool left) const {
        return frameX == areaX + (left ? 0 : half) && frameWidth == half && clientWidth == half - extentsLeftRight;
    }

    // Reads ConfigureNotify events until the window is on its half, or five seconds pass.
    bool waitUntilAt(bool left) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!isAt(left)) {
            auto* event = xcb_poll_for_event(observer);
            if (!event) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0 || xcb_connection_has_error(observer)) return false;
                pollfd wait{xcb_get_file_descriptor(observer), POLLIN, 0};
                ::poll(&wait, 1, static_cast<int>(left.count()));
                continue;
            }
            if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
                const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
                if (configure->window == frameWindow) {
                    frameX = configure->x;
                    frameWidth = configure->width + 2 * configure->border_width;
                } else if (configure->window == window) {
                    clientWidth = configure->width;
                }
            }
            std::free(event);
        }
        return true;
    }

    // False, with the reason given to the benchmark, when there is no desktop to move windows on.
    bool readyFor(benchmark::State& state) const {
        if (session) return true;
        state.SkipWithError(("no X server and window manager for the benchmark: " + why).c_str());
        return false;
    }

    // The move a pager asks of the window manager on `through`: north-west gravity, x, y, width
    // and height given, to the left or right half of the work area.
    void askMove(xcb_connection_t* through, bool left, bool flush = true) const {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = moveResize;
        message.data.data32[0] = XCB_GRAVITY_NORTH_WEST | (0xfu << 8) | (2u << 12);
        message.data.data32[1] = static_cast<std::uint32_t>(areaX + (left ? 0 : half));
        message.data.data32[2] = areaTop;
        message.data.data32[3] = static_cast<std::uint32_t>(half - extentsLeftRight);
        message.data.data32[4] = 300;
        xcb_send_event(through, 0, session->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        if (flush) xcb_flush(through);
    }
};

// The context switches of every thread of the process but the calling one, those that ended too.
double otherThreadsSwitches() {
    rusage process{}, thread{};
    getrusage(RUSAGE_SELF, &process);
    getrusage(RUSAGE_THREAD, &thread);
    return static_cast<double>(process.ru_nvcsw + process.ru_nivcsw - thread.ru_nvcsw - thread.ru_nivcsw);
}

// Each thread's name, context switches and time on a CPU, by thread id, read from /proc.
struct ThreadUse {
    std::string name;
    long switches = 0;
    long nanoseconds = 0;
};
std::map<int, ThreadUse> threadUses(const std::string& process = "self") {
    std::map<int, ThreadUse> uses;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + process + "/task", error)) {
        const int tid = std::atoi(entry.path().filename().c_str());
        ThreadUse use;
        std::ifstream(entry.path() / "comm") >> use.name;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                use.switches += std::atol(line.substr(line.find(':') + 1).c_str());
        // The first field is the time on a CPU, in nanoseconds.
        std::ifstream(entry.path() / "schedstat") >> use.nanoseconds;
        uses.emplace(tid, use);
    }
    return uses;
}

// With PELLORY_BENCH_THREADS set, what each thread did per command between the two readings.
void printThreadUses(const std::map<int, ThreadUse>& before, const std::map<int, ThreadUse>& after, double commands) {
    if (!environmentVariable("PELLORY_BENCH_THREADS") || commands <= 0) return;
    for (const auto& [tid, use] : after) {
        const auto earlier = before.find(tid);
        const long switches = use.switches - (earlier == before.end() ? 0 : earlier->second.switches);
        const long nanoseconds = use.nanoseconds - (earlier == before.end() ? 0 : earlier->second.nanoseconds);
        if (switches == 0 && nanoseconds == 0) continue;
        std::fprintf(stderr, "  %-18s %6.2f switches/command %8.1f us/command\n", use.name.c_str(),
                     static_cast<double>(switches) / commands, static_cast<double>(nanoseconds) / commands * 1e-3);
    }
}

struct MoveSamples {
    std::vector<double> latencies;  // µs
    double cpu = 0;                 // seconds, the program's threads across every command
    double roundTrips = -1;         // replies the program waited for, across every command
    double switches = -1;           // the program's threads' context switches across every command
};

// Puts the window on its left half through `move` first, so every timed move moves it. False,
// with the benchmark told why, when the window never got there.
template <class Move>
bool settleLeft(benchmark::State& state, MoveDesktop& desktop, const Move& move) {
    move(true);
    if (desktop.waitUntilAt(true)) return true;
    state.SkipWithError("the window never reached its left half");
    return false;
}

// Times each move to the other half (right, left, right, ...) until the window is there. With a
// pause, each press comes that long after the window got to its last place, as a person's do, so
// every thread on the way has gone back to sleep; none counts towards the times.
template <class Move>
bool timeMoves(benchmark::State& state, MoveDesktop& desktop, const Move& move, MoveSamples& samples,
               std::chrono::milliseconds pause) {
    bool left = false;
    for (auto _ : state) {
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        const auto start = Clock::now();
        move(left);
        const bool moved = desktop.waitUntilAt(left);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (!moved) {
            state.SkipWithError("the window never reached its half");
            return false;
        }
        state.SetIterationTime(elapsed);
        samples.latencies.push_back(elapsed * 1e6);
        left = !left;
    }
    return true;
}

// Types the two chords in turn (left half, right half) and times each until the window is there.
// `process`: whose threads PELLORY_BENCH_THREADS shows ("self", or another program's id).
// `settled`, when given, runs after the untimed first press and before the timed ones; false ends
// the run.
template <class CpuNow, class TripsNow, class SwitchesNow>
void runChords(benchmark::State& state, MoveDesktop& desktop, std::uint8_t leftKey, std::uint8_t rightKey,
               const CpuNow& cpuNow, const TripsNow& tripsNow, const SwitchesNow& switchesNow, MoveSamples& samples,
               std::chrono::milliseconds pause, const std::string& process = "self",
               const std::function<bool()>& settled = {}) {
    const auto chord = [&](bool left) { desktop.typeChord(left ? leftKey : rightKey); };
    if (!settleLeft(state, desktop, chord)) return;
    if (settled && !settled()) return;
    const double cpuBefore = cpuNow();
    const double tripsBefore = tripsNow();
    const double switchesBefore = switchesNow();
    const auto threadsBefore = threadUses(process);
    if (!timeMoves(state, desktop, chord, samples, pause)) return;
    printThreadUses(threadsBefore, threadUses(process), static_cast<double>(samples.latencies.size()));
    samples.cpu = cpuNow() - cpuBefore;
    if (tripsBefore >= 0) samples.roundTrips = tripsNow() - tripsBefore;
    if (switchesBefore >= 0) samples.switches = switchesNow() - switchesBefore;
}

void report(benchmark::State& state, MoveSamples& samples) {
    if (samples.latencies.empty()) return;
    const auto count = static_cast<double>(samples.latencies.size());
    state.counters["median_us"] = percentile(samples.latencies, 0.5);
    state.counters["p99_us"] = percentile(samples.latencies, 0.99);
    state.counters["cpu_us_per_command"] = samples.cpu / count * 1e6;
    if (samples.roundTrips >= 0) state.counters["round_trips_per_command"] = samples.roundTrips / count;
    if (samples.switches >= 0) state.counters["switches_per_command"] = samples.switches / count;
}

// Ctrl+A to the left half, Ctrl+S to the right, bound in the real hotkey engine, wired as the
// program wires it: the tap's thread hands a window command to the action runner's window queue,
// anything else to a serial queue standing for the main thread. The argument is the pause between
// presses in milliseconds (0: the next as soon as the window has moved).
void BM_X11ShortcutToMovedWindow(benchmark::State& state) {
    const std::chrono::milliseconds pause(state.range(0));
    MoveDesktop desktop;
    if (!desktop.readyFor(state)) return;
    testing::TemporaryHome home;
    DiagnosticLog diagnostics(home.path() / "support");
    MoveSamples samples;
    {
        SerialQueue mainThread("bench-main", Qos::userInteractive);
        ActionRunner runner(diagnostics);
        HotkeyEngine engine(diagnostics);
        engine.setTriggerQueue([](std::function<void()> block) { block(); });
        engine.setOnTrigger([&](const Mapping& mapping) {
            if (!runner.runFromHere(mapping.action))
                mainThread.async([&runner, action = mapping.action] { runner.runFired(action); });
        });
        // Mac key codes: 0 is A, 1 is S.
        engine.update({Mapping{UUID::random(), "Left", Trigger(HotkeySpec{0, Modifiers::control}),
                               ActionSpec::window(WindowCommand::leftHalf), true, std::nullopt},
                       Mapping{UUID::random(), "Right", Trigger(HotkeySpec{1, Modifiers::control}),
                               ActionSpec::window(WindowCommand::rightHalf), true, std::nullopt}});
        if (!engine.start()) {
            state.SkipWithError("the hotkey engine did not start on X11");
            return;
        }
        // Everything in the process but the benchmark's own thread, which types and watches.
        const auto cpuNow = [] { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds(CLOCK_THREAD_CPUTIME_ID); };
        const auto tripsNow = [&] { return static_cast<double>(desktop.connection->repliesAwaited()); };
        runChords(state, desktop, desktop.keycode('a'), desktop.keycode('s'), cpuNow, tripsNow, otherThreadsSwitches,
                  samples, pause);
        engine.stop();
        mainThread.sync([] {});
        runner.waitForWindowCommands();
    }
    diagnostics.flush();
    report(state, samples);
}
BENCHMARK(BM_X11ShortcutToMovedWindow)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_X11ShortcutToMovedWindow)->Arg(150)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(BM_X11ShortcutToMovedWindow)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

// The floor: the benchmark's own connection sends openbox the one _NET_MOVERESIZE_WINDOW request
// a command sends, and waits for the same ConfigureNotify; no key, engine or backend in between.
// The argument is the pause between requests in milliseconds.
void BM_OpenboxAnswerToBareMove(benchmark::State& state) {
    const std::chrono::milliseconds pause(state.range(0));
    MoveDesktop desktop;
    if (!desktop.readyFor(state)) return;
    auto* c = desktop.observer;
    const auto send = [&](bool left) { desktop.askMove(c, left); };
    MoveSamples samples;
    if (!settleLeft(state, desktop, send) || !timeMoves(state, desktop, send, samples, pause)) return;
    report(state, samples);
}
BENCHMARK(BM_OpenboxAnswerToBareMove)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_OpenboxAnswerToBareMove)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

// A connection of the benchmark's own that holds Ctrl+`keysym` grabbed on the root window. With
// `hearsWhatTheProgramHears` it also hears what the program must: the grab freezes the keyboard
// until it is let go (a tap decides whether the key goes on), every key's raw press and release
// (the taps see every key), and the window's and its frame's geometry (the window backend keeps
// them), so it is woken for each batch the server sends.
struct GrabbedKey {
    xcb_connection_t* c = nullptr;
    std::uint8_t key = 0, inputOpcode = 0;
    int stop[2] = {-1, -1};  // written to end the reading thread
    std::string why;

    GrabbedKey(MoveDesktop& desktop, std::uint32_t keysym, bool hearsWhatTheProgramHears) {
        key = desktop.keycode(keysym);
        c = xcb_connect(desktop.session->display().c_str(), nullptr);
        const auto root = desktop.session->root();
        const std::uint8_t keyboardMode = hearsWhatTheProgramHears ? XCB_GRAB_MODE_SYNC : XCB_GRAB_MODE_ASYNC;
        auto* refused = xcb_request_check(
            c, xcb_grab_key_checked(c, 0, root, XCB_MOD_MASK_CONTROL, key, XCB_GRAB_MODE_ASYNC, keyboardMode));
        if (refused) {
            std::free(refused);
            why = "the benchmark's key could not be grabbed";
            return;
        }
        if (hearsWhatTheProgramHears) {
            const auto* input = xcb_get_extension_data(c, &xcb_input_id);
            inputOpcode = input && input->present ? input->major_opcode : 0;
            struct {
                xcb_input_event_mask_t head;
                std::uint32_t mask;
            } raw{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                  XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
            xcb_input_xi_select_events(c, root, 1, &raw.head);
            const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, desktop.window, XCB_CW_EVENT_MASK, &structure);
            xcb_change_window_attributes(c, desktop.frameWindow, XCB_CW_EVENT_MASK, &structure);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
        if (::pipe(stop) != 0) why = "no pipe";
    }
    ~GrabbedKey() {
        for (const int fd : stop)
            if (fd >= 0) ::close(fd);
        xcb_disconnect(c);
    }
    bool readyFor(benchmark::State& state) const {
        if (why.empty()) return true;
        state.SkipWithError(why.c_str());
        return false;
    }
    // Until endReading(): takes what the server sent under `reading` (which a thread that flushes
    // holds too, see flushFromAnotherThread) and hands each event to `handle`, then sleeps.
    template <class Handle>
    void read(std::mutex& reading, const Handle& handle) {
        std::vector<xcb_generic_event_t*> batch;
        for (;;) {
            {
                std::lock_guard lock(reading);
                while (auto* event = xcb_poll_for_event(c)) batch.push_back(event);
            }
            for (auto* event : batch) {
                handle(*event);
                std::free(event);
            }
            batch.clear();
            if (xcb_connection_has_error(c)) return;
            pollfd waits[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop[0], POLLIN, 0}};
            ::poll(waits, 2, -1);
            if (waits[1].revents) return;
        }
    }
    // A flush may read what the server sent into xcb's queue, where the reader's poll never sees
    // it: what it read is handled here.
    template <class Handle>
    void flushFromAnotherThread(std::mutex& reading, const Handle& handle) {
        std::vector<xcb_generic_event_t*> batch;
        {
            std::lock_guard lock(reading);
            xcb_flush(c);
            while (auto* event = xcb_poll_for_queued_event(c)) batch.push_back(event);
        }
        for (auto* event : batch) {
            handle(*event);
            std::free(event);
        }
    }
    void endReading() { (void)::write(stop[1], "x", 1); }
};

// The floor of a key's own road: one thread of the benchmark's, on a connection of its own, holds
// Ctrl+G grabbed and answers each press with the one _NET_MOVERESIZE_WINDOW a command sends; no
// engine, queue or backend. Its CPU and context switches are what any program pays for the key's
// wake-up and the request on this machine; with the first argument 1, for hearing what the program
// must hear as well (see GrabbedKey). The second is the pause between presses in milliseconds.
void BM_BareGrabToMovedWindow(benchmark::State& state) {
    const bool hearsWhatTheProgramHears = state.range(0) != 0;
    const std::chrono::milliseconds pause(state.range(1));
    MoveDesktop desktop;
    if (!desktop.readyFor(state)) return;
    GrabbedKey grab(desktop, 'g', hearsWhatTheProgramHears);
    if (!grab.readyFor(state)) return;
    double cpu = 0, switches = 0, presses = 0;
    std::thread grabber([&] {
        bool left = true;
        timespec before{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        rusage usageBefore{};
        getrusage(RUSAGE_THREAD, &usageBefore);
        std::mutex reading;
        grab.read(reading, [&](const xcb_generic_event_t& event) {
            if ((event.response_type & 0x7f) != XCB_KEY_PRESS) return;
            ++presses;
            if (hearsWhatTheProgramHears)
                xcb_ungrab_keyboard(grab.c, reinterpret_cast<const xcb_key_press_event_t&>(event).time);
            desktop.askMove(grab.c, left);
            left = !left;
        });
        timespec after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        rusage usageAfter{};
        getrusage(RUSAGE_THREAD, &usageAfter);
        cpu = static_cast<double>(after.tv_sec - before.tv_sec) +
              static_cast<double>(after.tv_nsec - before.tv_nsec) * 1e-9;
        switches = static_cast<double>(usageAfter.ru_nvcsw + usageAfter.ru_nivcsw - usageBefore.ru_nvcsw -
                                       usageBefore.ru_nivcsw);
    });
    MoveSamples samples;
    runChords(
        state, desktop, grab.key, grab.key, [] { return 0.0; }, [] { return -1.0; }, [] { return -1.0; }, samples,
        pause);
    grab.endReading();
    grabber.join();
    report(state, samples);
    // Every press the thread answered, the settling one included.
    if (presses > 0) {
        state.counters["cpu_us_per_command"] = cpu / presses * 1e6;
        state.counters["switches_per_command"] = switches / presses;
    }
}
BENCHMARK(BM_BareGrabToMovedWindow)
    ->Args({0, 0})
    ->Args({1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);
BENCHMARK(BM_BareGrabToMovedWindow)
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30);

// A thread that runs what is posted to it, in order; a post to it asleep is one futex wake-up.
class Mailbox {
public:
    Mailbox() : thread_([this] { run(); }) {}
    ~Mailbox() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool ending_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

// The floor of the program's own road: the hearing of the argument-1 floor, and each step on the
// thread the program gives it, with nothing of its work. A reader thread hands Ctrl's raw press
// and release and the grabbed key to a tap thread (the hotkeys tap hears flag changes and key
// presses); the tap lets the key go and hands the command to a main thread, which hands it to a
// window thread, which sends the request and waits until the reader sees the window's answer.
// No engine, table, cache or log: its CPU and context switches are what those hand-offs cost on
// this machine.
void BM_HandOffsToMovedWindow(benchmark::State& state) {
    MoveDesktop desktop;
    if (!desktop.readyFor(state)) return;
    GrabbedKey grab(desktop, 'h', true);
    if (!grab.readyFor(state)) return;
    MoveSamples samples;
    {
        std::mutex reading, answerMutex;
        std::condition_variable answered;
        std::uint64_t answers = 0;
        bool left = true;
        Mailbox tap, mainThread, windowThread;
        std::function<void(const xcb_generic_event_t&)> handle = [&](const xcb_generic_event_t& event) {
            const auto type = event.response_type & 0x7f;
            if (type == XCB_GE_GENERIC) {
                const auto& raw = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event);
                if (raw.extension == grab.inputOpcode && raw.detail == desktop.control) tap.post([] {});
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                if (reinterpret_cast<const xcb_configure_notify_event_t&>(event).window != desktop.window) return;
                {
                    std::lock_guard lock(answerMutex);
                    ++answers;
                }
                answered.notify_all();
            } else if (type == XCB_KEY_PRESS) {
                tap.post([&, time = reinterpret_cast<const xcb_key_press_event_t&>(event).time] {
                    xcb_ungrab_keyboard(grab.c, time);
                    grab.flushFromAnotherThread(reading, handle);
                    mainThread.post([&] {
                        windowThread.post([&] {
                            std::unique_lock lock(answerMutex);
                            const auto seen = answers;
                            lock.unlock();
                            desktop.askMove(grab.c, left, false);
                            left = !left;
                            grab.flushFromAnotherThread(reading, handle);
                            lock.lock();
                            answered.wait_for(lock, std::chrono::seconds(5), [&] { return answers != seen; });
                        });
                    });
                });
            }
        };
        std::thread reader([&] { grab.read(reading, handle); });
        const auto cpuNow = [] { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds(CLOCK_THREAD_CPUTIME_ID); };
        runChords(state, desktop, grab.key, grab.key, cpuNow, [] { return -1.0; }, otherThreadsSwitches, samples, {});
        grab.endReading();
        reader.join();
    }
    report(state, samples);
}
BENCHMARK(BM_HandOffsToMovedWindow)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// Ctrl+D and Ctrl+F bound in sxhkd to `xdotool getactivewindow windowmove … windowsize …`, the
// same two halves. The argument is the pause between presses in milliseconds.
void BM_SxhkdXdotoolToMovedWindow(benchmark::State& state) {
    const std::chrono::milliseconds pause(state.range(0));
    if (std::system("command -v sxhkd >/dev/null && command -v xdotool >/dev/null") != 0) {
        state.SkipWithError("sxhkd or xdotool is not installed (bench/window-compare installs them)");
        return;
    }
    MoveDesktop desktop;
    if (!desktop.readyFor(state)) return;
    testing::TemporaryHome home;
    const auto config = home.path() / "sxhkdrc";
    {
        const int width = desktop.half - desktop.extentsLeftRight;
        // openbox puts the frame's corner where xdotool asks; xdotool sizes the program's window.
        std::ofstream out(config);
        for (const auto& [chord, x] :
             {std::pair{"ctrl + d", desktop.areaX}, {"ctrl + f", desktop.areaX + desktop.half}})
            out << chord << "\n    xdotool getactivewindow windowmove " << x << " 0 windowsize " << width << " 400\n";
    }
    const std::string configPath = config.string();
    std::vector<char*> arguments{const_cast<char*>("sxhkd"), const_cast<char*>("-c"),
                                 const_cast<char*>(configPath.c_str()), nullptr};
    const testing::ScopedEnvironment shell(
        std::map<std::string, std::optional<std::string>>{{"SXHKD_SHELL", std::string("/bin/sh")}});
    pid_t sxhkd = 0;
    if (posix_spawnp(&sxhkd, "sxhkd", nullptr, nullptr, arguments.data(), environ) != 0) {
        state.SkipWithError("sxhkd did not start");
        return;
    }
    // Ready once it holds its grab: the same grab from here is refused.
    auto* c = desktop.observer;
    const auto root = desktop.session->root();
    const auto rightKey = desktop.keycode('f');
    const bool ready = desktop.session->waitUntil(
        [&] {
            auto* error = xcb_request_check(c, xcb_grab_key_checked(c, 0, root, XCB_MOD_MASK_CONTROL, rightKey,
                                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            if (error) {
                std::free(error);
                return true;
            }
            xcb_ungrab_key(c, rightKey, root, XCB_MOD_MASK_CONTROL);
            xcb_flush(c);
            return false;
        },
        std::chrono::seconds(10));
    MoveSamples samples;
    if (!ready) {
        state.SkipWithError("sxhkd never took its shortcuts");
    } else {
        const auto cpuNow = [sxhkd] { return bench::processTreeCpu(sxhkd); };
        runChords(
            state, desktop, desktop.keycode('d'), rightKey, cpuNow, [] { return -1.0; }, [] { return -1.0; }, samples,
            pause);
    }
    kill(sxhkd, SIGTERM);
    waitpid(sxhkd, nullptr, 0);
    report(state, samples);
}
BENCHMARK(BM_SxhkdXdotoolToMovedWindow)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_SxhkdXdotoolToMovedWindow)->Arg(150)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(BM_SxhkdXdotoolToMovedWindow)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

// A program of ours with `environment` alone, its output to `log`; ended with SIGTERM and reaped
// when dropped, unless it ended by itself.
class StartedProgram {
public:
    StartedProgram(const std::string& path, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::filesystem::path& log) {
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~StartedProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until it ends by itself: its exit status, nothing when `bound` passed first.
    std::optional<int> waitForExit(std::chrono::milliseconds bound) {
        if (pid_ <= 0) return std::nullopt;
        const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (handle < 0) return std::nullopt;
        pollfd ended{handle, POLLIN, 0};
        const int ready = ::poll(&ended, 1, static_cast<int>(bound.count()));
        ::close(handle);
        int status = 0;
        if (ready != 1 || ::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
};

// The shipped program itself (the release build), timed from outside as a user meets it: started
// in a fresh home past its welcome, with its seeded examples and a tray (trayer), its own
// Ctrl+Alt+Super+Left and Right typed through XTEST until openbox's ConfigureNotify shows the
// window (another process's, without _NET_WM_PID) on its half. With the argument 1 the settings
// window stands open behind the window, as a second launch opens it. The second argument is the
// pause between presses in milliseconds; with the third, the timed presses come once the program
// has settled and given back its start's pages (`first_us`: the first press after that).
void BM_ProgramShortcutToMovedWindow(benchmark::State& state) {
    const bool settingsOpen = state.range(0) != 0;
    const std::chrono::milliseconds pause(state.range(1));
    const std::string program = PELLORY_PROGRAM;
    if (::access(program.c_str(), X_OK) != 0) {
        state.SkipWithError(("the program is not built: " + program).c_str());
        return;
    }
    if (std::system("command -v trayer >/dev/null") != 0) {
        state.SkipWithError("trayer is not installed (see script/packages.txt)");
        return;
    }
    MoveDesktop desktop;
    if (!desktop.readyFor(state)) return;
    auto& x = *desktop.session;
    testing::TemporaryHome home;
    const auto log = home.path() / "programs.log";
    const bool afterRelease = state.range(2) != 0;
    std::vector<std::string> environment{"DISPLAY=" + x.display(),
                                         "QT_QPA_PLATFORM=xcb",
                                         "XDG_SESSION_TYPE=x11",
                                         "HOME=" + home.path().string(),
                                         "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                         "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                         "XDG_RUNTIME_DIR=" + home.path().string(),
                                         "PATH=/usr/bin:/bin"};
    // The program says when it gave back its start's pages at the info level.
    if (afterRelease) environment.emplace_back("PELLORY_LOG_LEVEL=info");
    StartedProgram tray(
        "/usr/bin/trayer",
        {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200", "--height", "32"}, environment,
        log);
    if (!x.waitUntil([&] { return x.hasSystemTray(); })) {
        state.SkipWithError("the tray never took the screen");
        return;
    }
    // Past the welcome, which would open a window at the start.
    const auto preferences = home.path() / "config" / "pellory" / "preferences";
    std::filesystem::create_directories(preferences);
    const auto encoded = encodeBinaryPropertyList({{"hasCompletedWelcome", PropertyValue(true)}});
    if (!encoded) {
        state.SkipWithError(encoded.error().c_str());
        return;
    }
    std::ofstream(preferences / "com.veskor.pellory.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));

    StartedProgram pellory(program, {}, environment, log);
    const auto readLog = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const auto fail = [&](const std::string& why) { state.SkipWithError((why + "\n" + readLog()).c_str()); };
    // Ready once its icon is in the tray and it holds its shortcut: the same grab from here is refused.
    auto* c = desktop.observer;
    const auto root = x.root();
    desktop.chordModifiers = x.keycodes({0xffe3, 0xffe9, 0xffeb});  // Control_L, Alt_L, Super_L
    const auto left = desktop.keycode(0xff51), right = desktop.keycode(0xff53);
    if (desktop.chordModifiers.size() != 3 || !left || !right) {
        fail("the keyboard map lacks Ctrl, Alt, Super or the arrows");
        return;
    }
    const std::uint16_t chordMask = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    const bool iconShown = x.waitForWindow([&](const X11Session::Window& window) {
                                return window.pid == pellory.pid() && window.viewable && window.parent != root &&
                                       window.width > 0 && window.width <= 64;
                            }).has_value();
    const bool grabbed = iconShown && x.waitUntil([&] {
        auto* error = xcb_request_check(
            c, xcb_grab_key_checked(c, 0, root, chordMask, right, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) {
            std::free(error);
            return true;
        }
        xcb_ungrab_key(c, right, root, chordMask);
        xcb_flush(c);
        return false;
    });
    if (!grabbed) {
        fail(iconShown ? "the program never took its shortcuts" : "the program's icon never showed in the tray");
        return;
    }
    // Settled once its launch toast has come and gone, as the program is when a user reaches
    // for a shortcut; the toast is its one window wider than the icon until then.
    const auto isToast = [&](const X11Session::Window& window) {
        return window.pid == pellory.pid() && window.viewable && window.width > 64;
    };
    if (!x.waitForWindow(isToast) || !x.waitUntil([&] {
            const auto windows = x.windows();
            return std::none_of(windows.begin(), windows.end(), isToast);
        })) {
        fail("the program's launch toast never came and went");
        return;
    }
    std::uint32_t settings = 0;
    if (settingsOpen) {
        StartedProgram again(program, {}, environment, log);
        const auto opened = again.waitForExit(std::chrono::seconds(30)) == 0
                                ? x.waitForWindow([&](const X11Session::Window& window) {
                                      return window.pid == pellory.pid() && window.viewable &&
                                             !window.overrideRedirect && window.parent != root && window.width > 300;
                                  })
                                : std::nullopt;
        if (!opened) {
            fail("the settings window never opened");
            return;
        }
        settings = opened->id;
    }
    // The window the commands move is the active one again (the settings window took the focus),
    // and above the settings window, as the window a user works in is: each move uncovers what
    // lies behind it.
    x.sendRequest(desktop.window, "_NET_ACTIVE_WINDOW", {2, 0, 0});
    if (!x.waitUntil([&] {
            const auto stacking = x.property(root, "_NET_CLIENT_LIST_STACKING");
            const auto target = std::find(stacking.begin(), stacking.end(), desktop.window);
            return x.property(root, "_NET_ACTIVE_WINDOW") == std::vector<std::uint32_t>{desktop.window} &&
                   target != stacking.end() && std::find(target, stacking.end(), settings) == stacking.end();
        })) {
        fail("the benchmark's window did not become the active one above the settings window");
        return;
    }
    MoveSamples samples;
    const auto cpuNow = [&] { return bench::processTreeCpu(pellory.pid()); };
    // What the X server and the window manager spend per command, to tell their share from the program's.
    const auto server = bench::childNamed("Xvfb");
    const double serverBefore = server ? bench::processTreeCpu(*server) : 0;
    const double managerBefore = bench::processTreeCpu(x.windowManagerPid());
    // With the third argument, the timed presses wait until the program has given back the pages
    // only its start used: the first of them pays for mapping its code again.
    const auto released = [&] {
        if (x.waitUntil([&] { return readLog().find("Gave back the mappings") != std::string::npos; },
                        std::chrono::seconds(90)))
            return true;
        fail("the program never said it gave back its start's pages");
        return false;
    };
    runChords(
        state, desktop, left, right, cpuNow, [] { return -1.0; }, [] { return -1.0; }, samples, pause,
        std::to_string(pellory.pid()), afterRelease ? std::function<bool()>(released) : std::function<bool()>());
    if (afterRelease && !samples.latencies.empty()) state.counters["first_us"] = samples.latencies.front();
    report(state, samples);
    if (const auto count = static_cast<double>(samples.latencies.size()); count > 0) {
        if (server)
            state.counters["server_cpu_us_per_command"] = (bench::processTreeCpu(*server) - serverBefore) / count * 1e6;
        state.counters["wm_cpu_us_per_command"] =
            (bench::processTreeCpu(x.windowManagerPid()) - managerBefore) / count * 1e6;
    }
}
BENCHMARK(BM_ProgramShortcutToMovedWindow)
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK(BM_ProgramShortcutToMovedWindow)
    ->Args({0, 150, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(60);
BENCHMARK(BM_ProgramShortcutToMovedWindow)
    ->Args({0, 1000, 0})
    ->Args({0, 1000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30);

}  // namespace
