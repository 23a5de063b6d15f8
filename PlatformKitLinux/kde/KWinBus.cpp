#include "PlatformKitLinux/kde/KWinBus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/dbus/Bus.h"

namespace pellory::platform::kde {

namespace {

constexpr const char* kwinName = "org.kde.KWin";
constexpr const char* scriptingPath = "/Scripting";
constexpr const char* scriptingInterface = "org.kde.kwin.Scripting";
constexpr const char* accelName = "org.kde.kglobalaccel";
constexpr const char* accelPath = "/kglobalaccel";
constexpr const char* accelInterface = "org.kde.KGlobalAccel";
constexpr const char* componentInterface = "org.kde.kglobalaccel.Component";
constexpr const char* kwinThreadLabel = "com.veskor.pellory.kwin";
// loadScript's -1: a script of that name is loaded already.
constexpr const char* kwinRefusedLoad = "KWin refused to load the script.";
// kglobalaccel's flags: the shortcut is the one given, not one it remembered.
constexpr std::uint32_t accelSetPresent = 2;
constexpr std::uint32_t accelNoAutoloading = 4;

const Logger& kdeLog() {
    static const Logger logger("com.veskor.pellory", "kde");
    return logger;
}

std::string kwinErrorText(const sd_bus_error* error) {
    if (error == nullptr || error->name == nullptr) return "an unknown error";
    if (error->message != nullptr && *error->message != '\0') return error->message;
    return error->name;
}

// The install's scripts are a few kilobytes.
std::optional<std::string> readKWinScript(const std::filesystem::path& path) {
    auto text = files::readFile(path, files::largestSettingsFile);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Written beside its final name and renamed, so KWin never reads half a script.
bool writeKWinScript(const std::filesystem::path& path, const std::string& text) {
    const auto partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        if (!out.flush()) return false;
    }
    ::chmod(partial.c_str(), 0644);
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    return !error;
}

using Json = nlohmann::json;

// Coordinates beyond this are no screen's: no output reaches a million pixels.
constexpr double coordinateLimit = 1e6;

std::string refusal(std::string_view what, std::string_view key, std::string_view want) {
    return fmt::format("KWin's {} was refused: its \u201C{}\u201D is not {}.", what, key, want);
}

// A member of `object` that must be a string; missing or null gives the empty string.
std::expected<std::string, std::string> textField(const Json& object, const char* key, std::string_view what) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::string();
    if (!found->is_string()) return std::unexpected(refusal(what, key, "text"));
    return found->get<std::string>();
}

std::expected<bool, std::string> flagField(const Json& object, const char* key, std::string_view what) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return false;
    if (!found->is_boolean()) return std::unexpected(refusal(what, key, "true or false"));
    return found->get<bool>();
}

// A whole number within [least, most]; missing or null gives `fallback`.
std::expected<int, std::string> whole(const Json& object, const char* key, std::string_view what, int least, int most,
                                      int fallback) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return fallback;
    const auto range = fmt::format("a whole number from {} to {}", least, most);
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (most < 0 || value > static_cast<std::uint64_t>(most)) return std::unexpected(refusal(what, key, range));
        return static_cast<int>(value);
    }
    if (!found->is_number_integer()) return std::unexpected(refusal(what, key, range));
    const auto value = found->get<std::int64_t>();
    if (value < least || value > most) return std::unexpected(refusal(what, key, range));
    return static_cast<int>(value);
}

// A window's process: KWin says 0 where it does not know it, and anything below is taken the same.
std::expected<int, std::string> processId(const Json& object, std::string_view what) {
    const auto pid = whole(object, "pid", what, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0);
    if (!pid) return pid;
    return std::max(*pid, 0);
}

std::expected<double, std::string> coordinate(const Json& object, const char* key, std::string_view what,
                                              double least) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return 0.0;
    const auto want = least < 0 ? "a coordinate of a screen" : "a size of a screen";
    if (!found->is_number()) return std::unexpected(refusal(what, key, want));
    const double value = found->get<double>();
    if (!(value >= least && value <= coordinateLimit)) return std::unexpected(refusal(what, key, want));
    return value;
}

// A rectangle; missing or null is empty.
std::expected<Rect, std::string> rect(const Json& object, const char* key, std::string_view what) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return Rect{};
    if (!found->is_object()) return std::unexpected(refusal(what, key, "a rectangle"));
    const auto x = coordinate(*found, "x", what, -coordinateLimit);
    const auto y = coordinate(*found, "y", what, -coordinateLimit);
    const auto width = coordinate(*found, "width", what, 0);
    const auto height = coordinate(*found, "height", what, 0);
    for (const auto* part : {&x, &y, &width, &height})
        if (!*part) return std::unexpected(part->error());
    return Rect{{*x, *y}, {*width, *height}};
}

std::expected<Json, std::string> parsedObject(std::string_view text, std::string_view what) {
    auto decoded = Json::parse(text, nullptr, false);
    if (!decoded.is_object()) return std::unexpected(fmt::format("KWin's {} was refused: it is not a JSON object.", what));
    return decoded;
}

// The failure a script's answer says, as a sentence; nothing where it says none.
std::optional<std::string> scriptFailure(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    const auto error = answer.find("error");
    if (error == answer.end()) return std::nullopt;
    // The script's own words, within a line's length.
    constexpr std::size_t longest = 300;
    if (!error->is_string() || error->get_ref<const std::string&>().empty()) return "KWin's script failed.";
    const auto& said = error->get_ref<const std::string&>();
    return "KWin's script failed: " + said.substr(0, longest) + ".";
}

}  // namespace

std::expected<KWinWindow, std::string> decodeKWinWindow(const Json& described) {
    constexpr std::string_view what = "description of a window";
    if (!described.is_object() || !described.contains("id"))
        return std::unexpected(std::string("KWin's description of a window was refused: it names no window."));
    KWinWindow window;
    auto id = textField(described, "id", what);
    if (!id) return std::unexpected(id.error());
    if (id->empty()) return std::unexpected(std::string("KWin's description of a window was refused: its id is empty."));
    window.id = std::move(*id);
    const auto pid = processId(described, what);
    if (!pid) return std::unexpected(pid.error());
    window.pid = *pid;
    for (auto [key, into] : {std::pair{"resourceClass", &window.resourceClass},
                             std::pair{"resourceName", &window.resourceName},
                             std::pair{"desktopFileName", &window.desktopFileName}}) {
        auto read = textField(described, key, what);
        if (!read) return std::unexpected(read.error());
        *into = std::move(*read);
    }
    const auto frame = rect(described, "frame", what);
    if (!frame) return std::unexpected(frame.error());
    window.frame = *frame;
    const auto screen = whole(described, "screen", what, -1, 4096, -1);
    if (!screen) return std::unexpected(screen.error());
    window.screen = *screen;
    for (auto [key, into] : {std::pair{"normal", &window.normal}, std::pair{"dock", &window.dock},
                             std::pair{"desktop", &window.desktop}, std::pair{"minimized", &window.minimized}}) {
        const auto read = flagField(described, key, what);
        if (!read) return std::unexpected(read.error());
        *into = *read;
    }
    return window;
}

std::optional<KWinWindow> KWinWindow::from(const Json& described) {
    if (described.is_null()) return std::nullopt;
    auto window = decodeKWinWindow(described);
    if (!window) {
        kdeLog().notice("{public}", window.error());
        return std::nullopt;
    }
    return std::move(*window);
}

std::expected<KWinState, std::string> decodeKWinReport(std::string_view text) {
    constexpr std::string_view what = "report";
    auto decoded = parsedObject(text, what);
    if (!decoded) return std::unexpected(decoded.error());
    KWinState state;
    if (const auto window = decoded->find("window"); window != decoded->end() && !window->is_null()) {
        auto active = decodeKWinWindow(*window);
        if (!active) return std::unexpected(active.error());
        state.active = std::move(*active);
    }
    if (const auto screens = decoded->find("screens"); screens != decoded->end() && !screens->is_null()) {
        // No machine has more outputs than this.
        constexpr std::size_t mostScreens = 64;
        if (!screens->is_array() || screens->size() > mostScreens)
            return std::unexpected(refusal(what, "screens", "a list of at most 64 screens"));
        for (const auto& screen : *screens) {
            if (!screen.is_object()) return std::unexpected(refusal(what, "screens", "a list of screens"));
            const auto frame = rect(screen, "frame", what);
            if (!frame) return std::unexpected(frame.error());
            const auto visible = rect(screen, "visible", what);
            if (!visible) return std::unexpected(visible.error());
            state.screens.push_back(KWinScreen{*frame, *visible});
        }
    }
    return state;
}

std::uint64_t WindowNumbers::number(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (const auto found = numbers_.find(id); found != numbers_.end()) return found->second;
    const std::uint64_t next = numbers_.size() + 1;
    numbers_[id] = next;
    ids_[next] = id;
    return next;
}

std::optional<std::string> WindowNumbers::id(std::uint64_t number) const {
    std::lock_guard lock(mutex_);
    if (const auto found = ids_.find(number); found != ids_.end()) return found->second;
    return std::nullopt;
}

std::expected<WindowDrag, std::string> decodeKWinDrag(std::string_view text, WindowNumbers& numbers) {
    constexpr std::string_view what = "drag";
    auto decoded = parsedObject(text, what);
    if (!decoded) return std::unexpected(decoded.error());
    const auto phase = textField(*decoded, "phase", what);
    if (!phase) return std::unexpected(phase.error());
    WindowDrag drag;
    if (*phase == "began")
        drag.phase = WindowDrag::Phase::began;
    else if (*phase == "moved")
        drag.phase = WindowDrag::Phase::moved;
    else if (*phase == "ended")
        drag.phase = WindowDrag::Phase::ended;
    else
        return std::unexpected(refusal(what, "phase", "began, moved or ended"));
    const auto x = coordinate(*decoded, "x", what, -coordinateLimit);
    if (!x) return std::unexpected(x.error());
    const auto y = coordinate(*decoded, "y", what, -coordinateLimit);
    if (!y) return std::unexpected(y.error());
    const auto pid = processId(*decoded, what);
    if (!pid) return std::unexpected(pid.error());
    const auto window = textField(*decoded, "window", what);
    if (!window) return std::unexpected(window.error());
    if (window->empty()) return std::unexpected(std::string("KWin's drag was refused: its window id is empty."));
    drag.pointer = Point{*x, *y};
    drag.pid = *pid;
    drag.window = numbers.number(*window);
    return drag;
}

std::expected<bool, std::string> decodeKWinDone(const Json& answer) {
    if (!answer.is_object()) return std::unexpected(std::string("KWin's answer was refused: it is not a JSON object."));
    return flagField(answer, "done", "answer");
}

struct KWinBus::State {
    using Reply = std::function<void(std::expected<std::string, std::string>)>;
    struct Pending {
        std::string plugin;
        std::filesystem::path file;
        // Gone once the caller stopped waiting.
        Reply reply;
        // The script ran and waits for KWin or a window before it answers.
        bool ran = false;
    };
    struct Registered {
        Shortcut shortcut;
        bool granted = false;
    };

    Options options;
    std::string shared, command, watch;  // the scripts' sources
    std::atomic<std::uint64_t> nextToken{1};

    // Bus thread only.
    sd_bus* bus = nullptr;
    std::string uniqueName;
    std::string kwinOwner;
    std::map<std::string, Pending> pending;
    std::map<std::string, Registered> registered;
    // Our shortcuts' component in kglobalaccel: the program's own once this process holds the
    // claim, else one named for this process, so a probe's shortcuts are refused what the running
    // copy holds and unregistering them never touches the running copy's.
    std::string component = "pellory_" + std::to_string(::getpid());
    // The resident script's name, this process's own, so a probe never unloads the running copy's.
    std::string resident = std::string(residentScriptName) + "-" + std::to_string(::getpid());
    sd_bus_slot* objectSlot = nullptr;
    sd_bus_slot* signalSlot = nullptr;

    std::thread thread;
    int wakeFd = -1;
    mutable std::mutex mutex;  // guards what follows
    std::deque<std::function<void()>> tasks;
    bool accepting = false;
    bool stopping = false;
    KWinState latest;
    std::function<void(const KWinState&)> stateHandler;
    std::function<void(const std::string&, bool)> shortcutHandler;
    Signal<const WindowDrag&> drags;
    std::shared_ptr<WindowNumbers> numbers = std::make_shared<WindowNumbers>();
    // Why the resident script does not run, once KWin refused it; who hears that.
    std::optional<std::string> residentFailure;
    Signal<> residentFailed;

    ~State() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    bool post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex);
            if (!accepting) return false;
            tasks.push_back(std::move(task));
        }
        wake();
        return true;
    }

    void wake() const {
        const std::uint64_t one = 1;
        const auto written = ::write(wakeFd, &one, sizeof one);
        static_cast<void>(written);  // fails only when a wake-up is already pending
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            accepting = false;
            stopping = true;
        }
        wake();
        if (thread.joinable()) thread.join();
    }

    void loop() {
        setCurrentThreadName(kwinThreadLabel);
        loadResident();
        for (;;) {
            int result = 0;
            while ((result = sd_bus_process(bus, nullptr)) > 0) {}
            if (result < 0) {
                kdeLog().error("The connection to KWin was lost ({public}).", dbus::errnoText(-result));
                break;
            }
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                batch.swap(tasks);
            }
            for (auto& task : batch) task();
            std::array<pollfd, 2> polled{pollfd{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                                         pollfd{wakeFd, POLLIN, 0}};
            if (::poll(polled.data(), polled.size(), pollTimeout()) < 0 && errno != EINTR) break;
            if (polled[1].revents & POLLIN) {
                std::uint64_t count = 0;
                const auto got = ::read(wakeFd, &count, sizeof count);
                static_cast<void>(got);
            }
        }
        finish();
    }

    // Milliseconds until sd-bus's next deadline (a call's time-out), for poll(2); -1 for none.
    int pollTimeout() const {
        std::uint64_t deadline = 0;
        if (sd_bus_get_timeout(bus, &deadline) <= 0 || deadline == UINT64_MAX) return -1;
        const auto now = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
        if (deadline <= now) return 0;
        return static_cast<int>(std::min<std::uint64_t>((deadline - now + 999) / 1000, 60'000));
    }

    // What KWin still holds of ours goes, and the connection with it.
    void finish() {
        {
            std::lock_guard lock(mutex);
            accepting = false;
            tasks.clear();
        }
        for (auto& [token, entry] : pending) {
            unload(entry.plugin);
            std::error_code ignored;
            std::filesystem::remove(entry.file, ignored);
            if (entry.reply) entry.reply(std::unexpected(std::string("The program stopped before KWin answered.")));
        }
        pending.clear();
        unload(resident);
        std::error_code ignored;
        std::filesystem::remove(options.runtimeFolder / (resident + ".js"), ignored);
        sd_bus_slot_unref(objectSlot);
        sd_bus_slot_unref(signalSlot);
        bus = sd_bus_flush_close_unref(bus);
    }

    // Calls a method and hands its reply (or error) to `then` on this thread.
    void call(const char* destination, const std::string& path, const char* interface, const char* member,
              const std::function<int(sd_bus_message*)>& append, std::function<void(sd_bus_message*)> then) {
        sd_bus_message* message = nullptr;
        int result = sd_bus_message_new_method_call(bus, &message, destination, path.c_str(), interface, member);
        if (result >= 0 && append) result = append(message);
        if (result >= 0 && !then) {
            result = sd_bus_message_set_expect_reply(message, 0);
            if (result >= 0) result = sd_bus_send(bus, message, nullptr);
        } else if (result >= 0) {
            auto* context = new std::function<void(sd_bus_message*)>(std::move(then));
            sd_bus_slot* slot = nullptr;
            result = sd_bus_call_async(bus, &slot, message, &State::onReply, context, 0);
            if (result >= 0) {
                sd_bus_slot_set_destroy_callback(
                    slot, [](void* userdata) { delete static_cast<std::function<void(sd_bus_message*)>*>(userdata); });
                sd_bus_slot_set_floating(slot, 1);
                sd_bus_slot_unref(slot);
            } else {
                delete context;
            }
        }
        sd_bus_message_unref(message);
        if (result < 0)
            kdeLog().error("{public}.{public} could not be called ({public}).", interface, member,
                           dbus::errnoText(-result));
    }

    static int onReply(sd_bus_message* message, void* userdata, sd_bus_error*) {
        (*static_cast<std::function<void(sd_bus_message*)>*>(userdata))(message);
        return 0;
    }

    void unload(const std::string& plugin) {
        call(
            kwinName, scriptingPath, scriptingInterface, "unloadScript",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", plugin.c_str()); }, nullptr);
    }

    // Loads the script at `file` as `plugin` and runs it; `failed` hears why it could not.
    void loadAndRun(const std::filesystem::path& file, const std::string& plugin,
                    std::function<void(std::string)> failed) {
        call(
            kwinName, scriptingPath, scriptingInterface, "loadScript",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", file.c_str(), plugin.c_str()); },
            [this, failed](sd_bus_message* reply) {
                std::int32_t id = -1;
                if (sd_bus_message_is_method_error(reply, nullptr))
                    return failed("KWin could not load the script (" + kwinErrorText(sd_bus_message_get_error(reply)) +
                                  ").");
                if (sd_bus_message_read(reply, "i", &id) < 0 || id < 0) return failed(kwinRefusedLoad);
                // KWin numbers a script by how many are loaded, so a new one can take the number
                // (and the object path) of one still running: starting every loaded script that is
                // not yet running is the one call that surely runs ours.
                call(kwinName, scriptingPath, scriptingInterface, "start", nullptr, [failed](sd_bus_message* started) {
                    if (sd_bus_message_is_method_error(started, nullptr))
                        failed("KWin could not run the script (" + kwinErrorText(sd_bus_message_get_error(started)) +
                               ").");
                });
            });
    }

    std::string scriptText(nlohmann::json request, const std::string& body) const {
        request["service"] = uniqueName;
        request["path"] = objectPath;
        request["interface"] = interfaceName;
        return "const request = " + request.dump() + ";\n" + shared + "\n" + body;
    }

    // The resident scripts copies that ended without unloading them left: each left its file
    // here, named for its process, which is gone. An earlier version's had no process in its name.
    void unloadLeftResidents() {
        const std::string prefix = std::string(residentScriptName) + "-";
        std::vector<std::string> left{residentScriptName};
        std::error_code error;
        for (std::filesystem::directory_iterator it(options.runtimeFolder, error), end; !error && it != end;
             it.increment(error)) {
            const auto name = it->path().stem().string();
            if (it->path().extension() != ".js" || !name.starts_with(prefix) || name == resident) continue;
            const auto digits = name.substr(prefix.size());
            if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) continue;
            std::error_code gone;
            if (std::filesystem::exists(std::filesystem::path("/proc") / digits, gone) || gone) continue;
            left.push_back(name);
            std::filesystem::remove(it->path(), gone);
        }
        for (const auto& name : left) unload(name);
    }

    void loadResident() {
        const auto file = options.runtimeFolder / (resident + ".js");
        if (!writeKWinScript(file, scriptText({{"token", "watch"}}, watch)))
            return residentDidNotRun("The script could not be written to " + file.string() + ".");
        loadResident(file, 3);
    }

    void residentDidNotRun(const std::string& why) {
        kdeLog().error("KWin's window reports are unavailable: {public}", why);
        {
            std::lock_guard lock(mutex);
            residentFailure =
                "KWin does not run Pellory's script that reports the windows and their moves, so "
                "no window drag can be followed. " +
                why;
        }
        residentFailed.emit();
    }

    // One left by an earlier run keeps the name until KWin has let it go, which it does once back
    // in its event loop after the unload: each try waits for the unload's answer.
    void loadResident(const std::filesystem::path& file, int tries) {
        call(
            kwinName, scriptingPath, scriptingInterface, "unloadScript",
            [this](sd_bus_message* m) { return sd_bus_message_append(m, "s", resident.c_str()); },
            [this, file, tries](sd_bus_message*) {
                loadAndRun(file, resident, [this, file, tries](const std::string& why) {
                    if (why == kwinRefusedLoad && tries > 1) return loadResident(file, tries - 1);
                    residentDidNotRun(why);
                });
            });
    }

    void start(const std::string& token, const nlohmann::json& request, Reply reply) {
        const auto plugin = "pellory-" + std::to_string(::getpid()) + "-" + token;
        const auto file = options.runtimeFolder / (plugin + ".js");
        auto body = request;
        body["token"] = token;
        if (!writeKWinScript(file, scriptText(body, command)))
            return reply(std::unexpected("The script for KWin could not be written to " + file.string() + "."));
        pending[token] = Pending{plugin, file, std::move(reply)};
        loadAndRun(file, plugin, [this, token](const std::string& why) { answer(token, std::unexpected(why)); });
    }

    void answer(const std::string& token, std::expected<std::string, std::string> result) {
        const auto found = pending.find(token);
        if (found == pending.end()) return;
        auto entry = std::move(found->second);
        pending.erase(found);
        unload(entry.plugin);
        std::error_code ignored;
        std::filesystem::remove(entry.file, ignored);
        if (entry.reply) entry.reply(std::move(result));
    }

    void ran(const std::string& token) {
        const auto found = pending.find(token);
        if (found == pending.end()) return;
        // Its caller gave up before it ran: what it waits for now goes unheard.
        if (!found->second.reply) return answer(token, std::unexpected(std::string()));
        found->second.ran = true;
    }

    // The caller stops waiting. A script KWin has not run yet stays loaded, so a busy KWin still
    // runs the command late rather than never, and goes when it ran.
    void expire(const std::string& token) {
        const auto found = pending.find(token);
        if (found == pending.end()) return;
        const std::string why = "KWin did not answer in time.";
        if (found->second.ran) return answer(token, std::unexpected(why));
        if (auto reply = std::exchange(found->second.reply, nullptr)) reply(std::unexpected(why));
    }

    void report(const std::string& text) {
        auto next = decodeKWinReport(text);
        if (!next) return kdeLog().notice("{public}", next.error());
        if (next->active && options.application) next->activeApplication = options.application(*next->active);
        std::function<void(const KWinState&)> handler;
        {
            std::lock_guard lock(mutex);
            latest = *next;
            handler = stateHandler;
        }
        if (handler) handler(*next);
    }

    void reportDrag(const std::string& text) const {
        const auto drag = decodeKWinDrag(text, *numbers);
        if (!drag) return kdeLog().notice("{public}", drag.error());
        drags.emit(*drag);
    }

    // Calls on our object: only KWin's scripts may answer.
    static int onCall(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<State*>(userdata);
        const char* sender = sd_bus_message_get_sender(message);
        if (sender == nullptr || self.kwinOwner != sender)
            return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_ACCESS_DENIED, "Only KWin may call this object.");
        if (sd_bus_message_is_method_call(message, interfaceName, "answer")) {
            const char* token = nullptr;
            const char* text = nullptr;
            if (sd_bus_message_read(message, "ss", &token, &text) < 0)
                return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_INVALID_ARGS, "An answer is a token and JSON.");
            self.answer(token, std::string(text));
        } else if (sd_bus_message_is_method_call(message, interfaceName, "ran")) {
            const char* token = nullptr;
            if (sd_bus_message_read(message, "s", &token) < 0)
                return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_INVALID_ARGS, "A script's run is its token.");
            self.ran(token);
        } else if (sd_bus_message_is_method_call(message, interfaceName, "state")) {
            const char* text = nullptr;
            if (sd_bus_message_read(message, "s", &text) < 0)
                return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_INVALID_ARGS, "A report is JSON.");
            self.report(text);
        } else if (sd_bus_message_is_method_call(message, interfaceName, "drag")) {
            const char* text = nullptr;
            if (sd_bus_message_read(message, "s", &text) < 0)
                return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_INVALID_ARGS, "A drag is JSON.");
            self.reportDrag(text);
        } else {
            return 0;
        }
        return sd_bus_reply_method_return(message, "");
    }

    static int onShortcutSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<State*>(userdata);
        const char* member = sd_bus_message_get_member(message);
        const bool pressed = member != nullptr && std::strcmp(member, "globalShortcutPressed") == 0;
        const bool released = member != nullptr && std::strcmp(member, "globalShortcutReleased") == 0;
        if (!pressed && !released) return 0;
        const char* componentName = nullptr;
        const char* action = nullptr;
        if (sd_bus_message_read(message, "ss", &componentName, &action) < 0) return 0;
        if (self.component != componentName || !self.registered.contains(action)) return 0;
        std::function<void(const std::string&, bool)> handler;
        {
            std::lock_guard lock(self.mutex);
            handler = self.shortcutHandler;
        }
        if (handler) handler(action, pressed);
        return 0;
    }

    void applyShortcuts(const std::vector<Shortcut>& wanted, std::function<void(std::vector<std::string>)> done) {
        for (auto it = registered.begin(); it != registered.end();) {
            const bool kept = std::ranges::any_of(wanted, [&](const Shortcut& s) { return s == it->second.shortcut; });
            if (kept) {
                ++it;
                continue;
            }
            const auto action = it->first;
            call(
                accelName, accelPath, accelInterface, "unregister",
                [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", component.c_str(), action.c_str()); },
                [](sd_bus_message*) {});
            it = registered.erase(it);
        }
        auto waiting = std::make_shared<std::size_t>(1);
        auto finished = [this, waiting, wanted, done = std::move(done)]() {
            if (--*waiting > 0) return;
            std::vector<std::string> refused;
            for (const auto& shortcut : wanted)
                if (auto found = registered.find(shortcut.action); found == registered.end() || !found->second.granted)
                    refused.push_back(shortcut.action);
            if (done) done(std::move(refused));
        };
        for (const auto& shortcut : wanted) {
            // A combination refused before is asked for again: its holder may have let it go.
            if (const auto found = registered.find(shortcut.action); found != registered.end() && found->second.granted)
                continue;
            registered[shortcut.action] = Registered{shortcut, false};
            const auto appendId = [shortcut, component = component](sd_bus_message* m) {
                const std::string friendly = "Pellory";
                const char* id[] = {component.c_str(), shortcut.action.c_str(), friendly.c_str(),
                                    shortcut.friendlyName.c_str(), nullptr};
                return sd_bus_message_append_strv(m, const_cast<char**>(id));
            };
            call(accelName, accelPath, accelInterface, "doRegister", appendId, [](sd_bus_message*) {});
            ++*waiting;
            call(
                accelName, accelPath, accelInterface, "setShortcut",
                [&](sd_bus_message* m) {
                    int result = appendId(m);
                    const std::int32_t keys[] = {shortcut.key};
                    if (result >= 0) result = sd_bus_message_append_array(m, 'i', keys, sizeof keys);
                    if (result >= 0) result = sd_bus_message_append(m, "u", accelSetPresent | accelNoAutoloading);
                    return result;
                },
                [this, shortcut, finished](sd_bus_message* reply) mutable {
                    const void* keys = nullptr;
                    std::size_t size = 0;
                    bool granted = false;
                    if (!sd_bus_message_is_method_error(reply, nullptr) &&
                        sd_bus_message_read_array(reply, 'i', &keys, &size) >= 0) {
                        std::vector<std::int32_t> given(size / sizeof(std::int32_t));
                        if (size > 0) std::memcpy(given.data(), keys, given.size() * sizeof(std::int32_t));
                        granted = std::ranges::find(given, shortcut.key) != given.end();
                    }
                    if (auto found = registered.find(shortcut.action);
                        found != registered.end() && found->second.shortcut == shortcut)
                        found->second.granted = granted;
                    if (!granted)
                        kdeLog().info("The shortcut {public} is held by another program.", shortcut.friendlyName);
                    finished();
                });
        }
        finished();
    }
};

KWinBus::KWinBus(std::shared_ptr<State> state) : state_(std::move(state)) {}

KWinBus::~KWinBus() { state_->stop(); }

std::expected<std::shared_ptr<KWinBus>, std::string> KWinBus::start(Options options) {
    auto state = std::make_shared<State>();
    for (auto [name, into] : {std::pair{"shared.js", &state->shared}, std::pair{"command.js", &state->command},
                              std::pair{"watch.js", &state->watch}}) {
        auto text = readKWinScript(options.scriptFolder / name);
        if (!text)
            return std::unexpected("KWin's scripts are missing: " + (options.scriptFolder / name).string() +
                                   " could not be read.");
        *into = std::move(*text);
    }
    std::error_code error;
    std::filesystem::create_directories(options.runtimeFolder, error);
    if (error) return std::unexpected("The folder for KWin's scripts could not be made (" + error.message() + ").");
    state->options = std::move(options);

    auto [bus, result] = dbus::openBus(state->options.busAddress, dbus::BusKind::user);
    if (result < 0) return std::unexpected("The session bus could not be reached (" + dbus::errnoText(-result) + ").");
    state->bus = bus;
    sd_bus_error callError = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    sd_bus_message* ask = nullptr;
    result = sd_bus_message_new_method_call(bus, &ask, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner");
    if (result >= 0) result = sd_bus_message_append(ask, "s", kwinName);
    if (result >= 0) result = sd_bus_call(bus, ask, 2'000'000, &callError, &reply);
    sd_bus_message_unref(ask);
    const char* owner = nullptr;
    if (result >= 0) result = sd_bus_message_read(reply, "s", &owner);
    if (result >= 0) state->kwinOwner = owner;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&callError);
    if (result < 0) {
        state->bus = sd_bus_flush_close_unref(bus);
        return std::unexpected(std::string("KWin is not on the session bus."));
    }
    const char* unique = nullptr;
    sd_bus_get_unique_name(bus, &unique);
    state->uniqueName = unique != nullptr ? unique : "";
    result = sd_bus_add_object(bus, &state->objectSlot, objectPath, &State::onCall, state.get());
    if (result >= 0)
        // Every component's: which one is ours is settled only by the claim.
        result = sd_bus_match_signal_async(bus, &state->signalSlot, accelName, nullptr, componentInterface, nullptr,
                                           &State::onShortcutSignal, nullptr, state.get());
    state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (result < 0 || state->wakeFd < 0) {
        sd_bus_slot_unref(state->objectSlot);
        sd_bus_slot_unref(state->signalSlot);
        state->bus = sd_bus_flush_close_unref(bus);
        return std::unexpected(std::string("The connection for KWin's answers could not be set up."));
    }
    state->accepting = true;
    state->thread = std::thread([raw = state.get()] { raw->loop(); });
    return std::shared_ptr<KWinBus>(new KWinBus(std::move(state)));
}

std::expected<nlohmann::json, std::string> KWinBus::run(const nlohmann::json& request,
                                                        std::chrono::milliseconds timeout) {
    const auto token = "c" + std::to_string(state_->nextToken++);
    auto promise = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
    auto future = promise->get_future();
    auto* state = state_.get();
    if (!state_->post([state, token, request, promise] {
            state->start(token, request, [promise](auto result) { promise->set_value(std::move(result)); });
        }))
        return std::unexpected(std::string("The connection to KWin is closed."));
    if (future.wait_for(timeout) != std::future_status::ready) {
        state_->post([state, token] { state->expire(token); });
        return std::unexpected(std::string("KWin did not answer in time."));
    }
    auto answer = future.get();
    if (!answer) return std::unexpected(answer.error());
    auto decoded = nlohmann::json::parse(*answer, nullptr, false);
    if (!decoded.is_object()) return std::unexpected(std::string("KWin's script answered something that is not JSON."));
    if (auto failure = scriptFailure(decoded)) return std::unexpected(std::move(*failure));
    return decoded;
}

void KWinBus::send(const nlohmann::json& request, std::string whenNotDone) {
    const auto token = "c" + std::to_string(state_->nextToken++);
    auto* state = state_.get();
    state_->post([state, token, request, whenNotDone = std::move(whenNotDone)] {
        state->start(token, request, [whenNotDone](const std::expected<std::string, std::string>& result) {
            if (!result) return kdeLog().error("A command to KWin failed: {public}", result.error());
            const auto decoded = nlohmann::json::parse(*result, nullptr, false);
            if (auto failure = scriptFailure(decoded)) return kdeLog().error("{public}", *failure);
            const auto done = decodeKWinDone(decoded);
            if (!done) return kdeLog().notice("{public}", done.error());
            if (!*done) kdeLog().error("{public}", whenNotDone);
        });
    });
}

KWinState KWinBus::state() const {
    std::lock_guard lock(state_->mutex);
    return state_->latest;
}

const std::shared_ptr<WindowNumbers>& KWinBus::windowNumbers() const { return state_->numbers; }

Connection KWinBus::observeWindowDrags(std::function<void(const WindowDrag&)> handler) {
    return state_->drags.connect(std::move(handler));
}

std::optional<std::string> KWinBus::whyNoWindowDrags() const {
    std::lock_guard lock(state_->mutex);
    return state_->residentFailure;
}

Connection KWinBus::observeWindowDragAvailability(std::function<void()> handler) {
    return state_->residentFailed.connect(std::move(handler));
}

void KWinBus::setStateHandler(std::function<void(const KWinState&)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->stateHandler = std::move(handler);
}

void KWinBus::setShortcuts(std::vector<Shortcut> wanted, std::function<void(std::vector<std::string>)> done) {
    auto* state = state_.get();
    state_->post([state, wanted = std::move(wanted), done = std::move(done)]() mutable {
        state->applyShortcuts(wanted, std::move(done));
    });
}

bool KWinBus::syncShortcuts(std::chrono::milliseconds bound) {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    auto* state = state_.get();
    // kglobalaccel answers one connection's calls in order: this one's answer comes after the rest.
    if (!state_->post([state, promise] {
            state->call(accelName, accelPath, accelInterface, "allMainComponents", nullptr,
                        [promise](sd_bus_message*) { promise->set_value(); });
        }))
        return false;
    return future.wait_for(bound) == std::future_status::ready;
}

void KWinBus::afterShortcuts(std::function<void()> then) {
    // Run once: at the answer, or when the call is dropped unanswered (the connection closing).
    struct Once {
        std::function<void()> run;
        ~Once() {
            if (run) run();
        }
    };
    auto once = std::make_shared<Once>();
    once->run = std::move(then);
    auto* state = state_.get();
    // kglobalaccel answers one connection's calls in order: this one's answer comes after the rest.
    state_->post([state, once] {
        state->call(accelName, accelPath, accelInterface, "allMainComponents", nullptr, [once](sd_bus_message*) {
            if (auto run = std::exchange(once->run, nullptr)) run();
        });
    });
}

void KWinBus::claim() {
    auto* state = state_.get();
    state_->post([state] {
        state->unloadLeftResidents();
        if (state->component == component) return;
        // Taps are made after the claim; any registered before stay under this process's name.
        if (!state->registered.empty()) {
            kdeLog().error(
                "Pellory's shortcuts were registered before it held its claim, so they stay under a "
                "name of this process until they change.");
            return;
        }
        state->component = component;
    });
}

void KWinBus::setShortcutHandler(std::function<void(const std::string&, bool)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->shortcutHandler = std::move(handler);
}

}  // namespace pellory::platform::kde
