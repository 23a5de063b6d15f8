// A shortcut to a moved window on sway, the whole road as a user meets it, in one run on one
// headless sway: the release program's own Ctrl+Alt+Super+Left and Up (left half, whole screen),
// beside the same two layouts bound by sway itself and by a sway binding that runs a shell script
// calling swaymsg. Every press is typed by the bench's own virtual keyboard, with the keys' real
// codes (the program binds keys by code, which a typing tool's made-up codes never match), and
// timed from the first key until the bench's own window hears the configure of its new size; a
// binding to nop times the typing alone, which every row pays alike, and each press is also split where sway's binding
// event reaches a client. Two floors answer that event from a thread of the bench's, with and without the program's
// tree requests. The program's own share is split at its system calls (PellorySwayIpcTimes,
// preloaded into it). Every row starts from one place (the bench's window focused, over the whole
// screen), and a press that moves nothing ends its row saying what sway and the program did with it.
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/events/Event.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SwaySession.h"
#include "PlatformKitLinux/sway/SwayBindings.h"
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
// How long a report may take: generous, as on a loaded machine sway, the program and the bench
// may each wait seconds for a core.
constexpr auto bound = std::chrono::seconds(30);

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
    struct Message {
        std::uint32_t type = 0;
        std::string payload;
        Clock::time_point at;  // when its header came
    };
    // The next message; nothing once the connection ends.
    std::optional<Message> receive() {
        char header[14];
        if (!readExactly(header, sizeof header)) return std::nullopt;
        Message message{.at = Clock::now()};
        std::uint32_t length = 0;
        std::memcpy(&length, header + 6, sizeof length);
        std::memcpy(&message.type, header + 10, sizeof message.type);
        message.payload.assign(length, '\0');
        if (!readExactly(message.payload.data(), length)) return std::nullopt;
        return message;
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

// A subscriber of its own to sway's binding and window events, on a thread that notes when each
// arrives: the binding events split each press's time (the moment any client, the program among
// them, can hear a press) and tell what sway ran for a press; the window events wake the waits
// that read the tree. A client that answers presses itself sets `answer`, which runs on that
// thread for each binding event, before anything is decoded.
class SwayEvents {
public:
    struct Heard {
        bool binding = false;
        std::string payload;
        Clock::time_point at;
    };

    explicit SwayEvents(const std::filesystem::path& socketPath) : events_(socketPath) {
        if (!events_.send(2, R"(["binding","window"])")) return;
        thread_ = std::thread([this] {
            // The subscription's reply first, then one message per event.
            if (!events_.receive()) return;
            while (auto event = events_.receive()) {
                // Events carry the high bit; 5 is a binding.
                const bool binding = (event->type & 0x7fffffffU) == 5;
                std::function<void(const std::string&)> answering;
                {
                    std::lock_guard lock(mutex_);
                    heard_.push_back({binding, event->payload, event->at});
                    if (binding) answering = answer_;
                    changed_.notify_all();
                }
                if (answering) answering(event->payload);
            }
        });
    }
    ~SwayEvents() {
        events_.shutDown();
        if (thread_.joinable()) thread_.join();
    }
    SwayEvents(const SwayEvents&) = delete;
    SwayEvents& operator=(const SwayEvents&) = delete;

    void answerWith(std::function<void(const std::string&)> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return heard_.size();
    }
    // The first binding event after the first `after` events whose command `matches` (any, without
    // it); nothing when none came within `within`.
    std::optional<Heard> waitForBinding(std::size_t after, std::chrono::milliseconds within,
                                        const std::function<bool(const std::string&)>& matches = nullptr) {
        std::unique_lock lock(mutex_);
        std::optional<Heard> found;
        changed_.wait_for(lock, within, [&] {
            for (; after < heard_.size() && !found; ++after)
                if (heard_[after].binding && (!matches || matches(commandOf(heard_[after].payload))))
                    found = heard_[after];
            return found.has_value();
        });
        return found;
    }
    // The commands sway ran for the bindings after the first `after` events.
    std::vector<std::string> bindingsSince(std::size_t after) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> commands;
        for (; after < heard_.size(); ++after)
            if (heard_[after].binding) commands.push_back(commandOf(heard_[after].payload));
        return commands;
    }
    // Waits until `done` holds, asking again at each event; false when it did not within `within`.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds within) {
        const auto deadline = Clock::now() + within;
        while (true) {
            const auto seen = count();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            if (!changed_.wait_until(lock, deadline, [&] { return heard_.size() > seen; })) {
                lock.unlock();
                return done();
            }
        }
    }

    static std::string commandOf(const std::string& payload) {
        const auto event = nlohmann::json::parse(payload, nullptr, false);
        if (!event.is_object() || !event.contains("binding") || !event["binding"].is_object()) return {};
        return event["binding"].value("command", "");
    }

private:
    IpcConnection events_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Heard> heard_;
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

// Where a view lies in sway's tree, near enough: within a border and a title bar of the layout, as
// the compositor sizes either the frame or the content.
bool liesAt(const nlohmann::json& view, bool leftHalf) {
    const auto near = [](int value, int wanted) { return std::abs(value - wanted) <= 64; };
    const auto& rect = view["rect"];
    return near(rect.value("x", -100), 0) && near(rect.value("y", -100), 0) &&
           near(rect.value("width", 0), leftHalf ? screenWidth / 2 : screenWidth) &&
           near(rect.value("height", 0), screenHeight);
}

std::string sizeText(std::pair<int, int> size) {
    return std::to_string(size.first) + "x" + std::to_string(size.second);
}

// One headless sway and the bench's window, shared by every row of the run.
struct Stage {
    std::unique_ptr<SwaySession> session;
    std::unique_ptr<TargetWindow> window;
    std::unique_ptr<SwayEvents> events;
    std::shared_ptr<wayland::Connection> connection;
    std::shared_ptr<wayland::VirtualKeyboard> keyboard;
    std::string why;

    Stage() {
        // The program opens its settings window at each start, as no tray shows here. It maps
        // without the focus, so the window a user presses in keeps it, and the program's model of
        // the desktop has no focus move to catch up with before a row's first press.
        session = SwaySession::start(&why, screenWidth, screenHeight, "no_focus [app_id=\"com.veskor.pellory\"]");
        if (!session) return;
        auto connected = wayland::Connection::open(session->waylandDisplay(), session->runtimeFolder());
        auto opened = connected ? wayland::VirtualKeyboard::open(*connected)
                                : std::expected<std::shared_ptr<wayland::VirtualKeyboard>, std::string>(
                                      std::unexpected(connected.error()));
        if (!opened) {
            why = "The bench's virtual keyboard could not be made: " + opened.error();
            session.reset();
            return;
        }
        connection = *connected;
        keyboard = *opened;
        events = std::make_unique<SwayEvents>(session->ipcSocket());
        window = TargetWindow::open((session->runtimeFolder() / session->waylandDisplay()).string(), targetAppId,
                                    screenWidth, screenHeight, &why);
        if (!window) return;
        if (!events->waitUntil([&] { return targetView().has_value(); }, bound))
            why = "The bench's window never showed in sway's tree.";
    }

    bool readyFor(benchmark::State& state) {
        if (session && window && why.empty()) return true;
        state.SkipWithError(why.c_str());
        return false;
    }

    // Types Ctrl+Alt+Super+`key` and waits until sway has taken the keys (its answer to a sync sent
    // behind them on the keyboard's connection); empty then, else why not.
    std::string type(const std::string& key) {
        Event down{.type = EventTypes::keyDown,
                   .keyCode = keyCodeOf(key),
                   .flags = ModifierFlags::command | ModifierFlags::control | ModifierFlags::option};
        Event up = down;
        up.type = EventTypes::keyUp;
        keyboard->post(down);
        keyboard->post(up);
        const auto start = Clock::now();
        if (connection->performAndWait([] {}, bound)) return {};
        if (const auto lost = connection->lost()) return "the bench's keyboard lost its connection to sway: " + *lost;
        return "sway had not taken the keys " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) +
               " ms after they were typed";
    }

    // The bench's window in sway's tree, as sway has it now: a command's effect shows there as soon
    // as sway answered the command.
    std::optional<nlohmann::json> targetView() {
        for (auto& view : session->views())
            if (view.value("app_id", "") == targetAppId) return std::move(view);
        return std::nullopt;
    }
    std::string describeTarget() {
        const auto view = targetView();
        if (!view) return "not in sway's tree";
        const auto& content = (*view)["window_rect"];
        return "at " + (*view)["rect"].dump() + " (" + view->value("type", "") + ", content " +
               sizeText({content.value("width", 0), content.value("height", 0)}) + ", " +
               (view->value("focused", false) ? "focused" : "not focused") + "), configured " +
               sizeText(window->size());
    }

    // Where every row starts: the bench's window focused and floating over the whole screen. A row
    // that finds it elsewhere (a row before failed half way; a window of the program's took the
    // focus) puts it back through sway's IPC, then waits until the window hears that size. Empty
    // once it is there, else why not.
    std::string placeWholeAndFocused() {
        auto view = targetView();
        if (!view) return "The bench's window is not in sway's tree.";
        std::string commands;
        if (!view->value("focused", false)) commands = "focus, ";
        if (!liesAt(*view, false) || view->value("type", "") != "floating_con") commands += layoutCommand(false);
        if (commands.ends_with(", ")) commands.resize(commands.size() - 2);
        if (!commands.empty()) {
            if (!session->command(std::string("[app_id=") + targetAppId + "] " + commands))
                return "sway refused to put the bench's window back (" + commands + "); it is " + describeTarget() +
                       ".";
            view = targetView();
            if (!view || !view->value("focused", false) || !liesAt(*view, false))
                return "sway ran " + commands + ", yet the bench's window is " + describeTarget() + ".";
        }
        const auto& content = (*view)["window_rect"];
        const std::pair size{content.value("width", 0), content.value("height", 0)};
        if (!window->waitForSize(size, bound) || !window->waitUntilSettled(bound))
            return "The bench's window never took the size " + sizeText(size) + " sway gave it; it is " +
                   describeTarget() + ".";
        return {};
    }

    // Why a press of `key` brought the window no new size: what sway ran for it (a press sway bound
    // to nothing leaves no binding event), the sizes the window heard, where sway has the window,
    // and what the program logged meanwhile.
    std::string whyUnmoved(const std::string& key, std::size_t eventsBefore, std::size_t configuresBefore,
                           std::pair<int, int> from, const std::function<std::string()>& programSaid) {
        std::ostringstream why;
        const auto ran = events->bindingsSince(eventsBefore);
        if (ran.empty()) {
            why << "sway ran no binding for " << swayChord(key);
        } else {
            why << "sway ran";
            for (const auto& command : ran) why << " “" << command << "”";
        }
        const auto sizes = window->sizesSince(configuresBefore);
        why << "; the window, at " << sizeText(from) << ", heard ";
        if (sizes.empty()) why << "no configure";
        for (std::size_t i = 0; i < sizes.size(); ++i) why << (i ? ", " : "configures of ") << sizeText(sizes[i]);
        why << "; sway has it " << describeTarget() << ".";
        if (programSaid) why << "\nThe program's latest log lines:\n" << programSaid();
        return why.str();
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
    std::vector<Clock::time_point> configured;  // when each timed press's configure came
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

// What the program is, for a row that runs it: its CPU time so far, and its latest log lines.
struct ProgramWatch {
    std::function<double()> cpu;
    std::function<std::string()> said;
};

// Presses `leftKey` and `wholeKey` in turn, each timed from its first key until the window hears
// its new size. The window starts focused over the whole screen; the first two presses, untimed,
// check that each layout lands where it should and leave it there again.
void runPresses(benchmark::State& state, Stage& stage, const std::string& leftKey, const std::string& wholeKey,
                const ProgramWatch& program, Samples& samples,
                std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    auto& window = *stage.window;
    auto& events = *stage.events;
    if (const auto why = stage.placeWholeAndFocused(); !why.empty()) {
        state.SkipWithError(("The window could not be put where every row starts: " + why).c_str());
        return;
    }
    std::string lost;
    const auto press = [&](bool left) -> std::optional<Clock::duration> {
        // The window's commit of its last size first, or sway would take it for the window resizing
        // itself and undo this press's layout.
        if (!window.waitUntilSettled(bound)) {
            lost = "sway never took the window's commit of its size; it is " + stage.describeTarget() + ".";
            return std::nullopt;
        }
        const auto after = window.count();
        const auto eventsBefore = events.count();
        const auto from = window.size();
        const auto start = Clock::now();
        const auto& key = left ? leftKey : wholeKey;
        if (const auto why = stage.type(key); !why.empty()) {
            lost = why + ".";
            return std::nullopt;
        }
        const auto configure = window.waitForSizeOtherThan(after, from, bound);
        const auto heard = events.waitForBinding(eventsBefore, configure ? bound : std::chrono::milliseconds(0));
        if (!configure || !heard) {
            lost = stage.whyUnmoved(key, eventsBefore, after, from, program.said);
            return std::nullopt;
        }
        samples.afterBinding.push_back(std::chrono::duration<double, std::micro>(configure->at - heard->at).count());
        samples.configured.push_back(configure->at);
        return configure->at - start;
    };
    for (const bool left : {true, false}) {
        if (!press(left)) {
            state.SkipWithError(("The window never took its first layout: " + lost).c_str());
            return;
        }
        const bool placed = events.waitUntil(
            [&] {
                const auto view = stage.targetView();
                return view && liesAt(*view, left);
            },
            bound);
        if (!placed) {
            state.SkipWithError(((left ? "The window never reached the left half; it is "
                                       : "The window never filled the screen; it is ") +
                                 stage.describeTarget() + ".")
                                    .c_str());
            return;
        }
    }
    samples.afterBinding.clear();
    samples.configured.clear();
    const auto sway = bench::childNamed("sway");
    const double swayBefore = sway ? bench::processTreeCpu(*sway) : 0;
    const double programBefore = program.cpu ? program.cpu() : 0;
    bool left = true;
    for (auto _ : state) {
        // A person's next press comes long after the window moved: every thread on the way sleeps.
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        const auto elapsed = press(left);
        if (!elapsed) {
            state.SkipWithError(("A press never moved the window: " + lost).c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(*elapsed).count();
        state.SetIterationTime(seconds);
        samples.latencies.push_back(seconds * 1e6);
        left = !left;
    }
    if (sway) samples.swayCpu = bench::processTreeCpu(*sway) - swayBefore;
    if (program.cpu) samples.programCpu = program.cpu() - programBefore;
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
    Samples samples;
    const auto sway = bench::childNamed("sway");
    const double swayBefore = sway ? bench::processTreeCpu(*sway) : 0;
    for (auto _ : state) {
        const auto before = s.events->count();
        const auto start = Clock::now();
        const auto typed = s.type("n");
        const auto heard =
            typed.empty()
                ? s.events->waitForBinding(before, bound,
                                           [](const std::string& command) { return command == "nop pellory-bench"; })
                : std::nullopt;
        if (!heard) {
            state.SkipWithError(
                ("sway never reported the typed chord: " +
                 (typed.empty() ? s.whyUnmoved("n", before, s.window->count(), s.window->size(), nullptr) : typed))
                    .c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(heard->at - start).count();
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
    runPresses(state, s, "h", "k", {}, samples, std::chrono::milliseconds(state.range(0)));
    s.session->command("unbindsym " + swayChord("h"));
    s.session->command("unbindsym " + swayChord("k"));
    report(state, samples);
}
BENCHMARK(BM_SwayBindingToMovedWindow)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_SwayBindingToMovedWindow)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

// The floor of any program that answers sway's binding events: a thread of the bench's that hears
// Ctrl+Alt+Super+F and G bound to nop and sends the layout at once on a connection of its own,
// with no hand-off to another thread. With the first argument 1 it first asks for the whole tree
// twice, as the program once did for each press, to tell those requests' share from the rest; the
// second is the pause between presses, as in the other rows.
void BM_BindingEventClientToMovedWindow(benchmark::State& state) {
    const bool readsTree = state.range(0) != 0;
    auto& s = stage();
    if (!s.readyFor(state)) return;
    // Shared with the answering thread, which may still read a reply when the row ends.
    auto commands = std::make_shared<IpcConnection>(s.session->ipcSocket());
    s.events->answerWith([commands, readsTree](const std::string& event) {
        const bool left = event.find("pellory-bench-floor left") != std::string::npos;
        if (!left && event.find("pellory-bench-floor whole") == std::string::npos) return;
        for (int i = 0; readsTree && i < 2; ++i) {
            if (!commands->send(4, {})) return;
            if (auto tree = commands->receive();
                !tree || nlohmann::json::parse(tree->payload, nullptr, false).is_discarded())
                return;
        }
        if (commands->send(0, std::string("[app_id=") + targetAppId + "] " + layoutCommand(left))) commands->receive();
    });
    if (!s.session->command("bindsym " + swayChord("f") + " nop pellory-bench-floor left") ||
        !s.session->command("bindsym " + swayChord("g") + " nop pellory-bench-floor whole")) {
        s.events->answerWith(nullptr);
        state.SkipWithError("sway refused the nop bindings.");
        return;
    }
    Samples samples;
    runPresses(state, s, "f", "g", {}, samples, std::chrono::milliseconds(state.range(1)));
    s.events->answerWith(nullptr);
    s.session->command("unbindsym " + swayChord("f"));
    s.session->command("unbindsym " + swayChord("g"));
    report(state, samples);
}
BENCHMARK(BM_BindingEventClientToMovedWindow)
    ->Args({0, 0})
    ->Args({1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK(BM_BindingEventClientToMovedWindow)
    ->Args({0, 1000})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30);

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
    runPresses(state, s, "j", "l", {}, samples, std::chrono::milliseconds(state.range(0)));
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

// Waits until `holds` is true, asking again whenever the folder of `path` changes (or the folder
// above it, while that one is not there yet); false when `within` passed first or the program ended.
bool waitForFile(const std::filesystem::path& path, const std::function<bool()>& holds, pid_t program,
                 std::chrono::milliseconds within) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return false;
    const auto deadline = Clock::now() + within;
    bool found = false;
    while (!found) {
        // Again each turn: the folder may have been made since.
        ::inotify_add_watch(watch, path.parent_path().c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
        ::inotify_add_watch(watch, path.parent_path().parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
        found = holds();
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

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The last `count` lines of `text`.
std::string lastLines(const std::string& text, std::size_t count) {
    auto from = text.size();
    for (std::size_t lines = 0; from > 0 && lines <= count;)
        if (text[--from] == '\n') ++lines;
    return text.substr(from == 0 ? 0 : from + 1);
}

// The program's own share of each press, as the preloaded PellorySwayIpcTimes noted it: its read
// of sway's binding event and its send of the window command (CLOCK_MONOTONIC, as the steady
// clock), for every press it answered, in order.
struct ProgramSpan {
    Clock::time_point read;
    Clock::time_point sent;
    double cpuMicroseconds = -1;  // the reading thread's own, when it sent the request itself
};
std::vector<ProgramSpan> readAndSent(const std::filesystem::path& times) {
    std::vector<ProgramSpan> spans;
    std::ifstream in(times);
    for (long long read = 0, sent = 0, cpu = 0; in >> read >> sent >> cpu;)
        spans.push_back({Clock::time_point(std::chrono::nanoseconds(read)), Clock::time_point(std::chrono::nanoseconds(sent)),
                         cpu < 0 ? -1.0 : static_cast<double>(cpu) / 1e3});
    return spans;
}

// Each of the program's threads, by id, with its name and the times it went to sleep (and so was
// woken again) so far: voluntary context switches, from /proc.
std::map<std::string, std::pair<std::string, long long>> threadSleeps(pid_t pid) {
    std::map<std::string, std::pair<std::string, long long>> sleeps;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const auto tid = task.path().filename().string();
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (tid == std::to_string(pid)) name = "main";
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:")) sleeps[tid] = {name, std::atoll(line.c_str() + 24)};
    }
    return sleeps;
}

// The shipped program itself (the release build) in the session, on Qt's Wayland platform: a
// fresh home past its welcome, its seeded examples, and its own Ctrl+Alt+Super+Left and Up. Ready
// once it logs that its engines started, the window it opens for want of a tray is up, and its
// record of what sway binds for it names both chords: it writes that once sway has bound them and
// it takes their presses as its own.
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
    // Its windows are Wayland windows of the session, as a user's would be.
    environment.insert_or_assign("QT_QPA_PLATFORM", "wayland");
    environment.insert_or_assign("XDG_SESSION_TYPE", "wayland");
    environment.insert_or_assign("XDG_CURRENT_DESKTOP", "sway");
    // Its line that the engines started is an info line.
    environment.insert_or_assign("PELLORY_LOG_LEVEL", "info");
    environment.insert_or_assign("HOME", home.string());
    environment.insert_or_assign("XDG_CONFIG_HOME", (home / "config").string());
    environment.insert_or_assign("XDG_DATA_HOME", (home / "data").string());
    const auto times = home / "ipc-times";
    std::filesystem::remove(times);
    environment.insert_or_assign("LD_PRELOAD", PELLORY_IPC_TIMES);
    environment.insert_or_assign("PELLORY_BENCH_IPC_TIMES", times.string());
    const auto log = home / "program.log";
    std::ofstream(log).flush();
    StartedProgram pellory(program, environment, log);
    const auto fail = [&](const std::string& why) { state.SkipWithError((why + "\n" + readText(log)).c_str()); };
    if (!waitForFile(
            log, [&] { return readText(log).find("Started: the engines") != std::string::npos; }, pellory.pid(),
            std::chrono::seconds(60))) {
        fail("The program never said its engines started.");
        return;
    }
    // Without a tray it opens its settings window: the presses begin once sway shows it, so its
    // mapping is behind them, and a focus it took anyway is given back as the presses begin.
    if (readText(log).find("shows no tray icons") != std::string::npos &&
        !s.events->waitUntil(
            [&] {
                const auto views = s.session->views();
                return std::ranges::any_of(
                    views, [&](const nlohmann::json& view) { return view.value("pid", 0) == pellory.pid(); });
            },
            bound)) {
        fail("The program said it opens its settings window, but sway never showed a window of it.");
        return;
    }
    // Its bindings are made off its main thread, after the engines started.
    const auto record = sway::recordPath(s.session->runtimeFolder(), s.session->ipcSocket());
    std::vector<std::string> chords;
    for (const char* key : {"Left", "Up"}) {
        const auto combo =
            sway::swayCombo({.keyCode = keyCodeOf(key),
                             .flags = ModifierFlags::command | ModifierFlags::control | ModifierFlags::option});
        if (combo) chords.push_back(combo->text);
    }
    const auto bindsBoth = [&] {
        const auto read = sway::readRecord(record);
        return read && read->owner && read->owner->pid == pellory.pid() &&
               std::ranges::all_of(chords, [&](const std::string& chord) {
                   return std::ranges::find(read->combos, chord) != read->combos.end();
               });
    };
    if (chords.size() != 2 || !waitForFile(record, bindsBoth, pellory.pid(), std::chrono::seconds(60))) {
        fail("The program's record of its sway bindings, " + record.string() +
             ", never named Ctrl+Alt+Super+Left and Up:\n" + readText(record));
        return;
    }
    const auto logLines = [&] {
        const auto text = readText(log);
        return static_cast<double>(std::count(text.begin(), text.end(), '\n'));
    };
    const double linesBefore = logLines();
    const auto sleepsBefore = threadSleeps(pellory.pid());
    Samples samples;
    runPresses(state, s, "Left", "Up",
               {.cpu = [&] { return bench::processTreeCpu(pellory.pid()); },
                .said = [&] { return lastLines(readText(log), 12); }},
               samples, std::chrono::milliseconds(state.range(0)));
    report(state, samples);
    if (samples.latencies.empty()) return;
    const auto presses = static_cast<double>(samples.latencies.size() + 2);
    state.counters["program_log_lines_per_press"] = (logLines() - linesBefore) / presses;
    // From the program's read of the binding event to its request, and from that request to the
    // configure sway sent for it: each press's configure goes with the last request sent before it
    // and after the press before.
    if (const auto spans = readAndSent(times); !spans.empty()) {
        std::vector<double> toRequest;
        std::vector<double> toConfigure;
        std::vector<double> cpu;
        auto next = spans.begin();
        Clock::time_point previous;
        for (const auto configured : samples.configured) {
            const ProgramSpan* found = nullptr;
            for (; next != spans.end() && next->sent <= configured; ++next)
                if (next->sent > previous) found = &*next;
            previous = configured;
            if (!found) continue;
            toRequest.push_back(std::chrono::duration<double, std::micro>(found->sent - found->read).count());
            toConfigure.push_back(std::chrono::duration<double, std::micro>(configured - found->sent).count());
            if (found->cpuMicroseconds >= 0) cpu.push_back(found->cpuMicroseconds);
        }
        if (!toRequest.empty()) {
            state.counters["binding_event_to_request_us"] = percentile(toRequest, 0.5);
            state.counters["binding_event_to_request_p90_us"] = percentile(toRequest, 0.9);
            state.counters["request_to_configure_us"] = percentile(toConfigure, 0.5);
        }
        // What the reading thread ran itself on the way, when it sent the request.
        if (!cpu.empty()) state.counters["binding_event_to_request_cpu_us"] = percentile(cpu, 0.5);
    }
    // Which of the program's threads each press wakes.
    std::map<std::string, double> byName;  // a thread that ended meanwhile is not counted
    for (const auto& [tid, after] : threadSleeps(pellory.pid())) {
        const auto before = sleepsBefore.find(tid);
        byName[after.first] +=
            static_cast<double>(after.second - (before == sleepsBefore.end() ? 0 : before->second.second)) / presses;
    }
    std::ostringstream woken;
    for (const auto& [name, perPress] : byName) {
        if (name == "main") state.counters["program_main_wakes_per_press"] = perPress;
        if (name == "clock.timer") state.counters["program_timer_wakes_per_press"] = perPress;
        if (perPress >= 0.05) woken << " " << name << "=" << std::fixed << std::setprecision(2) << perPress;
    }
    std::fprintf(stderr, "The program/%lld: its threads woken per press:%s\n", static_cast<long long>(state.range(0)),
                 woken.str().c_str());
}
BENCHMARK(BM_ProgramShortcutToMovedWindow)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ProgramShortcutToMovedWindow)->Arg(150)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(BM_ProgramShortcutToMovedWindow)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

}  // namespace
