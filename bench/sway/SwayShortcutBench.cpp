// A shortcut to a moved window on sway, the whole road as a user meets it, in one run on one
// headless sway: the release program's own Ctrl+Alt+Super+Left and Up (left half, whole screen),
// beside the same two layouts bound by sway itself and by a sway binding that runs a shell script
// calling swaymsg. Every press is typed by the bench's own virtual keyboard, with the keys' real
// codes (the program binds keys by code, which a typing tool's made-up codes never match), and
// timed from the first key until the bench's own window hears the configure of its new size; a
// binding to nop times the typing alone, which every row pays alike, and each press is also split where sway's binding
// event reaches a client. Two floors answer that event from a thread of the bench's, with and without the program's
// tree requests.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/events/Event.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SwaySession.h"
#include "PlatformKitLinux/wayland/Connection.h"
#include "PlatformKitLinux/wayland/VirtualKeyboard.h"
#include "bench/BenchSupport.h"
#include "bench/sway/TargetWindow.h"
#include "bench/window/ProcessCpu.h"

namespace {

using namespace pellory;
using namespace pellory::platform;
using bench::percentile;
using bench::TargetWindow;
using testing::RunningProcess;
using testing::SwaySession;
using Clock = std::chrono::steady_clock;

constexpr int screenWidth = 1600, screenHeight = 1000;
constexpr const char* targetAppId = "pellory-bench-target";
constexpr auto bound = std::chrono::seconds(10);

// A connection of the bench's own to sway's IPC.
class IpcConnection {
public:
    explicit IpcConnection(const std::filesystem::path& socketPath) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~IpcConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    IpcConnection(const IpcConnection&) = delete;
    IpcConnection& operator=(const IpcConnection&) = delete;

    bool send(std::uint32_t type, const std::string& payload) {
        std::string message = "i3-ipc";
        const auto length = static_cast<std::uint32_t>(payload.size());
        message.append(reinterpret_cast<const char*>(&length), sizeof length);
        message.append(reinterpret_cast<const char*>(&type), sizeof type);
        message += payload;
        return fd_ >= 0 &&
               ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    }
    // The next message's payload, and when its header came; nothing once the connection ends.
    std::optional<std::pair<std::string, Clock::time_point>> receive() {
        char header[14];
        if (!readExactly(header, sizeof header)) return std::nullopt;
        const auto at = Clock::now();
        std::uint32_t length = 0;
        std::memcpy(&length, header + 6, sizeof length);
        std::string payload(length, '\0');
        if (!readExactly(payload.data(), length)) return std::nullopt;
        return std::pair{std::move(payload), at};
    }
    void shutDown() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }

private:
    bool readExactly(char* into, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const auto n = ::recv(fd_, into + done, size - done, 0);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
};

// A subscriber of its own to sway's binding events, on a thread that notes when each arrives: the
// moment any client (the program among them) can hear a press, to split each press's time. A
// client that answers presses itself sets `answer`, which runs on that thread for each event.
class BindingClock {
public:
    explicit BindingClock(const std::filesystem::path& socketPath) : events_(socketPath) {
        if (!events_.send(2, R"(["binding"])")) return;
        thread_ = std::thread([this] {
            // The subscription's reply first, then one message per binding.
            if (!events_.receive()) return;
            while (auto event = events_.receive()) {
                std::function<void(const std::string&)> answering;
                {
                    std::lock_guard lock(mutex_);
                    heard_.push_back(event->second);
                    answering = answer_;
                    changed_.notify_all();
                }
                if (answering) answering(event->first);
            }
        });
    }
    ~BindingClock() {
        events_.shutDown();
        if (thread_.joinable()) thread_.join();
    }
    BindingClock(const BindingClock&) = delete;
    BindingClock& operator=(const BindingClock&) = delete;

    void answerWith(std::function<void(const std::string&)> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return heard_.size();
    }
    // When the binding event after the first `after` ones arrived; nothing when none came in `within`.
    std::optional<Clock::time_point> waitForNext(std::size_t after, std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, within, [&] { return heard_.size() > after; })) return std::nullopt;
        return heard_[after];
    }

private:
    IpcConnection events_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> heard_;
    std::function<void(const std::string&)> answer_;
};

// The layouts every row alternates between: the left half and the whole screen, two sizes, so
// each press reaches the window as a configure.
std::string layoutCommand(bool leftHalf) {
    return "fullscreen disable, floating enable, resize set " +
           std::to_string(leftHalf ? screenWidth / 2 : screenWidth) + " " + std::to_string(screenHeight) +
           ", move absolute position 0 0";
}

// The key a row presses, by the name its sway binding gives it.
std::uint16_t keyCodeOf(const std::string& key) {
    static const std::map<std::string, std::uint16_t> linuxCodes{{"Left", KEY_LEFT}, {"Up", KEY_UP}, {"n", KEY_N},
                                                                 {"h", KEY_H},       {"k", KEY_K},   {"f", KEY_F},
                                                                 {"g", KEY_G},       {"j", KEY_J},   {"l", KEY_L}};
    return KeyCodeTable::virtualKeyCode(linuxCodes.at(key)).value_or(0);
}
std::string swayChord(const std::string& key) { return "Mod4+Ctrl+Mod1+" + key; }

// One headless sway and the bench's window, shared by every row of the run.
struct Stage {
    std::unique_ptr<SwaySession> session;
    std::unique_ptr<TargetWindow> window;
    std::unique_ptr<BindingClock> bindings;
    std::shared_ptr<wayland::VirtualKeyboard> keyboard;
    std::string why;

    Stage() {
        session = SwaySession::start(&why, screenWidth, screenHeight);
        if (!session) return;
        auto connection = wayland::Connection::open(session->waylandDisplay(), session->runtimeFolder());
        auto opened = connection ? wayland::VirtualKeyboard::open(*connection)
                                 : std::expected<std::shared_ptr<wayland::VirtualKeyboard>, std::string>(
                                       std::unexpected(connection.error()));
        if (!opened) {
            why = "The bench's virtual keyboard could not be made: " + opened.error();
            session.reset();
            return;
        }
        keyboard = *opened;
        window = TargetWindow::open((session->runtimeFolder() / session->waylandDisplay()).string(), targetAppId,
                                    screenWidth, screenHeight, &why);
        if (!window) return;
        bindings = std::make_unique<BindingClock>(session->ipcSocket());
        if (!session->waitForView([](const nlohmann::json& view) { return view.value("app_id", "") == targetAppId; }))
            why = "The bench's window never showed in sway's tree.";
    }

    bool readyFor(benchmark::State& state) {
        if (session && window && why.empty()) return true;
        state.SkipWithError(why.c_str());
        return false;
    }

    // Types Ctrl+Alt+Super+`key` and waits until sway has taken the keys; false when it could not.
    bool type(const std::string& key) {
        Event down{.type = EventTypes::keyDown,
                   .keyCode = keyCodeOf(key),
                   .flags = ModifierFlags::command | ModifierFlags::control | ModifierFlags::option};
        Event up = down;
        up.type = EventTypes::keyUp;
        keyboard->post(down);
        keyboard->post(up);
        return keyboard->sync();
    }
};

Stage& stage() {
    static Stage shared;
    return shared;
}

// The nop row's presses, once it ran: what the typing alone costs every press.
std::vector<double> typingPresses;

struct Samples {
    std::vector<double> latencies;     // µs
    std::vector<double> afterBinding;  // µs from sway's binding event to the configure
    double swayCpu = 0;                // seconds across every press
    double programCpu = -1;
};

void report(benchmark::State& state, Samples& samples, bool pastTyping = true) {
    if (samples.latencies.empty()) return;
    const auto count = static_cast<double>(samples.latencies.size());
    const double median = percentile(samples.latencies, 0.5);
    state.counters["median_us"] = median;
    if (pastTyping && !typingPresses.empty())
        state.counters["median_past_typing_us"] = median - percentile(typingPresses, 0.5);
    state.counters["p90_us"] = percentile(samples.latencies, 0.9);
    state.counters["p99_us"] = percentile(samples.latencies, 0.99);
    state.counters["sway_cpu_us_per_press"] = samples.swayCpu / count * 1e6;
    if (!samples.afterBinding.empty())
        state.counters["binding_event_to_configure_us"] = percentile(samples.afterBinding, 0.5);
    if (samples.programCpu >= 0) state.counters["program_cpu_us_per_press"] = samples.programCpu / count * 1e6;
}

// Presses `leftKey` and `wholeKey` in turn, each timed from its first key until the window hears
// its new size. The first two presses, untimed, check that each layout lands where it should and
// leave the window filling the screen.
void runPresses(benchmark::State& state, Stage& stage, const std::string& leftKey, const std::string& wholeKey,
                const std::function<double()>& programCpu, Samples& samples,
                std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    auto& window = *stage.window;
    auto& bindings = *stage.bindings;
    const auto press = [&](bool left) -> std::optional<Clock::duration> {
        const auto after = window.count();
        const auto bindingsBefore = bindings.count();
        const auto from = window.size();
        const auto start = Clock::now();
        if (!stage.type(left ? leftKey : wholeKey)) return std::nullopt;
        const auto configure = window.waitForSizeOtherThan(after, from, bound);
        const auto heard = bindings.waitForNext(bindingsBefore, bound);
        if (!configure || !heard) return std::nullopt;
        samples.afterBinding.push_back(std::chrono::duration<double, std::micro>(configure->at - *heard).count());
        return configure->at - start;
    };
    for (const bool left : {true, false}) {
        if (!press(left)) {
            std::string seen = "none";
            for (const auto& view : stage.session->views())
                if (view.value("app_id", "") == targetAppId)
                    seen = view["rect"].dump() + " " + view.value("type", "") + ", configured " +
                           std::to_string(window.size().first) + "x" + std::to_string(window.size().second);
            state.SkipWithError(("The window never took its first layout; it is at " + seen + ".").c_str());
            return;
        }
        const auto placed = stage.session->waitForView([&](const nlohmann::json& view) {
            // Within a border and a title bar of the layout: the compositor sizes either the
            // frame or the content.
            const auto near = [](int value, int wanted) { return std::abs(value - wanted) <= 64; };
            const auto& rect = view["rect"];
            return view.value("app_id", "") == targetAppId && near(rect.value("x", -100), 0) &&
                   near(rect.value("y", -100), 0) &&
                   near(rect.value("width", 0), left ? screenWidth / 2 : screenWidth) &&
                   near(rect.value("height", 0), screenHeight);
        });
        if (!placed) {
            state.SkipWithError(left ? "The window never reached the left half."
                                     : "The window never filled the screen.");
            return;
        }
    }
    samples.afterBinding.clear();
    const auto sway = bench::childNamed("sway");
    const double swayBefore = sway ? bench::processTreeCpu(*sway) : 0;
    const double programBefore = programCpu ? programCpu() : 0;
    bool left = true;
    for (auto _ : state) {
        // A person's next press comes long after the window moved: every thread on the way sleeps.
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        const auto elapsed = press(left);
        if (!elapsed) {
            state.SkipWithError("A press never moved the window.");
            return;
        }
        const double seconds = std::chrono::duration<double>(*elapsed).count();
        state.SetIterationTime(seconds);
        samples.latencies.push_back(seconds * 1e6);
        left = !left;
    }
    if (sway) samples.swayCpu = bench::processTreeCpu(*sway) - swayBefore;
    if (programCpu) samples.programCpu = programCpu() - programBefore;
}

// The typing alone: Ctrl+Alt+Super+N bound to nop, timed from its first key until sway reports the
// binding. Subtract it from the other rows for the road after the key.
void BM_TypingToSwayBinding(benchmark::State& state) {
    auto& s = stage();
    if (!s.readyFor(state)) return;
    if (!s.session->command("bindsym " + swayChord("n") + " nop pellory-bench")) {
        state.SkipWithError("sway refused the nop binding.");
        return;
    }
    const auto bindings = [&] {
        const auto& events = s.session->events();
        return std::count_if(events.begin(), events.end(), [](const nlohmann::json& event) {
            return event.value("type", "") == "binding" &&
                   event["event"]["binding"].value("command", "") == "nop pellory-bench";
        });
    };
    Samples samples;
    const auto sway = bench::childNamed("sway");
    const double swayBefore = sway ? bench::processTreeCpu(*sway) : 0;
    for (auto _ : state) {
        const auto before = bindings();
        const auto start = Clock::now();
        const bool heard = s.type("n") && s.session->waitUntil([&] { return bindings() > before; }, bound);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!heard) {
            state.SkipWithError("sway never reported the typed chord.");
            return;
        }
        state.SetIterationTime(seconds);
        samples.latencies.push_back(seconds * 1e6);
    }
    if (sway) samples.swayCpu = bench::processTreeCpu(*sway) - swayBefore;
    s.session->command("unbindsym " + swayChord("n"));
    typingPresses.insert(typingPresses.end(), samples.latencies.begin(), samples.latencies.end());
    report(state, samples, false);
}
BENCHMARK(BM_TypingToSwayBinding)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// sway alone: Ctrl+Alt+Super+H and K bound by sway to the two layouts of the bench's window. The
// argument, here and in the rows below, is the pause between presses in milliseconds.
void BM_SwayBindingToMovedWindow(benchmark::State& state) {
    auto& s = stage();
    if (!s.readyFor(state)) return;
    // Quoted, or the commas would end the binding and run the rest at once.
    const auto bindTo = [&](const std::string& key, bool leftHalf) {
        return s.session->command("bindsym " + swayChord(key) + " \"[app_id=" + targetAppId + "] " +
                                  layoutCommand(leftHalf) + "\"");
    };
    if (!bindTo("h", true) || !bindTo("k", false)) {
        state.SkipWithError("sway refused the layout bindings.");
        return;
    }
    Samples samples;
    runPresses(state, s, "h", "k", nullptr, samples, std::chrono::milliseconds(state.range(0)));
    s.session->command("unbindsym " + swayChord("h"));
    s.session->command("unbindsym " + swayChord("k"));
    report(state, samples);
}
BENCHMARK(BM_SwayBindingToMovedWindow)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_SwayBindingToMovedWindow)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

// The floor of any program that answers sway's binding events: a thread of the bench's that hears
// Ctrl+Alt+Super+F and G bound to nop and sends the layout at once on a connection of its own,
// with no hand-off to another thread. With the argument 1 it first asks for the whole tree twice,
// as the program once did for each press, to tell those requests' share from the rest.
void BM_BindingEventClientToMovedWindow(benchmark::State& state) {
    const bool readsTree = state.range(0) != 0;
    auto& s = stage();
    if (!s.readyFor(state)) return;
    // Shared with the answering thread, which may still read a reply when the row ends.
    auto commands = std::make_shared<IpcConnection>(s.session->ipcSocket());
    s.bindings->answerWith([commands, readsTree](const std::string& event) {
        const bool left = event.find("pellory-bench-floor left") != std::string::npos;
        if (!left && event.find("pellory-bench-floor whole") == std::string::npos) return;
        for (int i = 0; readsTree && i < 2; ++i) {
            if (!commands->send(4, {})) return;
            if (auto tree = commands->receive();
                !tree || nlohmann::json::parse(tree->first, nullptr, false).is_discarded())
                return;
        }
        if (commands->send(0, std::string("[app_id=") + targetAppId + "] " + layoutCommand(left))) commands->receive();
    });
    if (!s.session->command("bindsym " + swayChord("f") + " nop pellory-bench-floor left") ||
        !s.session->command("bindsym " + swayChord("g") + " nop pellory-bench-floor whole")) {
        s.bindings->answerWith(nullptr);
        state.SkipWithError("sway refused the nop bindings.");
        return;
    }
    Samples samples;
    runPresses(state, s, "f", "g", nullptr, samples);
    s.bindings->answerWith(nullptr);
    s.session->command("unbindsym " + swayChord("f"));
    s.session->command("unbindsym " + swayChord("g"));
    report(state, samples);
}
BENCHMARK(BM_BindingEventClientToMovedWindow)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

// The usual scripted way: Ctrl+Alt+Super+J and L bound to exec a shell script that sends the
// same layout through swaymsg.
void BM_ScriptedSwaymsgToMovedWindow(benchmark::State& state) {
    auto& s = stage();
    if (!s.readyFor(state)) return;
    if (std::system("command -v swaymsg >/dev/null") != 0) {
        state.SkipWithError("swaymsg is not installed (Debian package sway).");
        return;
    }
    // In the runtime folder, which the compositor's user can read when the bench runs as root.
    const auto script = s.session->runtimeFolder() / "place-window";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nexec swaymsg \"[app_id=" << targetAppId
            << "] fullscreen disable, floating enable, resize set $1 $2, move absolute position 0 0\" >/dev/null\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    const auto bindTo = [&](const std::string& key, bool leftHalf) {
        return s.session->command("bindsym " + swayChord(key) + " exec " + script.string() + " " +
                                  std::to_string(leftHalf ? screenWidth / 2 : screenWidth) + " " +
                                  std::to_string(screenHeight));
    };
    if (!bindTo("j", true) || !bindTo("l", false)) {
        state.SkipWithError("sway refused the script bindings.");
        return;
    }
    Samples samples;
    runPresses(state, s, "j", "l", nullptr, samples, std::chrono::milliseconds(state.range(0)));
    s.session->command("unbindsym " + swayChord("j"));
    s.session->command("unbindsym " + swayChord("l"));
    report(state, samples);
}
BENCHMARK(BM_ScriptedSwaymsgToMovedWindow)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ScriptedSwaymsgToMovedWindow)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

// A program of ours with `environment` alone, its output to `log`; ended with SIGTERM and reaped
// when dropped.
class StartedProgram {
public:
    StartedProgram(const std::string& path, const std::map<std::string, std::string>& environment,
                   const std::filesystem::path& log) {
        std::vector<std::string> variables;
        for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string program = path;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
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

private:
    pid_t pid_ = -1;
};

// Waits until `log` holds `line`, re-reading it whenever it changes; false when `within` passed
// first or the program ended.
bool waitForLogLine(const std::filesystem::path& log, const std::string& line, pid_t program,
                    std::chrono::milliseconds within) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return false;
    ::inotify_add_watch(watch, log.c_str(), IN_MODIFY);
    const auto deadline = Clock::now() + within;
    bool found = false;
    while (!found) {
        std::ifstream in(log);
        found = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).find(line) !=
                std::string::npos;
        if (found || ::waitpid(program, nullptr, WNOHANG) == program) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd changed{watch, POLLIN, 0};
        if (left <= 0 || ::poll(&changed, 1, static_cast<int>(left)) != 1) break;
        char drain[4096];
        while (::read(watch, drain, sizeof drain) > 0) {}
    }
    ::close(watch);
    return found;
}

// The shipped program itself (the release build) in the session: a fresh home past its welcome,
// its seeded examples, and its own Ctrl+Alt+Super+Left and Up. Ready once it logs that its
// engines started and a typed chord comes back from sway as its binding.
void BM_ProgramShortcutToMovedWindow(benchmark::State& state) {
    const std::string program = PELLORY_PROGRAM;
    if (::access(program.c_str(), X_OK) != 0) {
        state.SkipWithError(("The program is not built: " + program).c_str());
        return;
    }
    auto& s = stage();
    if (!s.readyFor(state)) return;
    const auto home = s.session->runtimeFolder() / "program-home";
    const auto preferences = home / "config" / "pellory" / "preferences";
    std::filesystem::create_directories(preferences);
    const auto encoded = encodeBinaryPropertyList({{"hasCompletedWelcome", PropertyValue(true)}});
    if (!encoded) {
        state.SkipWithError(encoded.error().c_str());
        return;
    }
    std::ofstream(preferences / "com.veskor.pellory.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
    auto environment = s.session->environment();
    // No Qt platform for Wayland is installed here: the program's windows stay off screen, and
    // only its shortcuts meet the compositor.
    environment.insert_or_assign("QT_QPA_PLATFORM", "offscreen");
    environment.insert_or_assign("XDG_SESSION_TYPE", "wayland");
    environment.insert_or_assign("XDG_CURRENT_DESKTOP", "sway");
    // Its line that the engines started is an info line.
    environment.insert_or_assign("PELLORY_LOG_LEVEL", "info");
    environment.insert_or_assign("HOME", home.string());
    environment.insert_or_assign("XDG_CONFIG_HOME", (home / "config").string());
    environment.insert_or_assign("XDG_DATA_HOME", (home / "data").string());
    const auto log = home / "program.log";
    std::ofstream(log).flush();
    StartedProgram pellory(program, environment, log);
    const auto readLog = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const auto fail = [&](const std::string& why) { state.SkipWithError((why + "\n" + readLog()).c_str()); };
    if (!waitForLogLine(log, "Started: the engines", pellory.pid(), std::chrono::seconds(60))) {
        fail("The program never said its engines started.");
        return;
    }
    // Its bindings are made off its main thread after that: a typed chord tells when they are in.
    // Up, as the window fills the screen at the end of every row, and the rows start on the left.
    const auto programBindings = [&] {
        const auto& events = s.session->events();
        return std::count_if(events.begin(), events.end(), [](const nlohmann::json& event) {
            return event.value("type", "") == "binding" &&
                   event["event"]["binding"].value("command", "").starts_with("nop pellory ");
        });
    };
    bool bound = false;
    for (int attempt = 0; attempt < 30 && !bound; ++attempt) {
        const auto before = programBindings();
        if (!s.type("Up")) break;
        bound = s.session->waitUntil([&] { return programBindings() > before; }, std::chrono::seconds(1));
    }
    if (!bound) {
        fail("The program's Ctrl+Alt+Super+Up never came back from sway as its binding.");
        return;
    }
    const auto logLines = [&] {
        const auto text = readLog();
        return static_cast<double>(std::count(text.begin(), text.end(), '\n'));
    };
    const double linesBefore = logLines();
    Samples samples;
    runPresses(
        state, s, "Left", "Up", [&] { return bench::processTreeCpu(pellory.pid()); }, samples,
        std::chrono::milliseconds(state.range(0)));
    report(state, samples);
    if (!samples.latencies.empty())
        state.counters["program_log_lines_per_press"] =
            (logLines() - linesBefore) / static_cast<double>(samples.latencies.size() + 2);
}
BENCHMARK(BM_ProgramShortcutToMovedWindow)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ProgramShortcutToMovedWindow)->Arg(150)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(BM_ProgramShortcutToMovedWindow)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

}  // namespace
