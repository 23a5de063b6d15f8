#include "Pellory/Diagnostics.h"

#include <fmt/format.h>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "CoreKit/bindings/HotkeySpec.h"
#include "CoreKit/bindings/Mapping.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/input/KeyCodes.h"
#include "CoreKit/input/Modifiers.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/system/AppInfo.h"
#include "FanKit/FanProbe.h"
#include "HotkeyEngine/HotkeyEngine.h"
#include "HotkeyEngine/HotkeyTable.h"
#include "NetKit/ExtensionFlowSource.h"
#include "Pellory/VaultSelfTest.h"
#include "Pellory/ui/icons/IconRenderer.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/codeidentity/PeerProcess.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/foundation/BackendChoice.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/foundation/UUID.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/keychain/Keychain.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/multitouch/Multitouch.h"
#include "PlatformKit/permissions/Permissions.h"
#include "PlatformKit/process/ParentProcess.h"
#include "PlatformKit/selection/SelectionAccessibility.h"
#include "PlatformKit/services/SystemService.h"
#include "SelectionKit/SelectionReader.h"
#include "VaultKit/OwnerAuthenticationProbe.h"
#include "fanshared/FanHelperIdentity.h"

namespace pellory::Diagnostics {
namespace {

constexpr std::uint64_t keyDownMask = 1024;

std::optional<double> readNumber(const std::string& text) {
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// Whether gestures have a touchpad to read, as a machine without one is normal.
std::string describeTouchpads(platform::Multitouch& multitouch) {
    if (const auto problem = multitouch.accessProblem()) return "present, but not readable: " + *problem;
    if (const auto loaded = multitouch.load(); !loaded) return "unavailable: " + loaded.error().description();
    const auto devices = multitouch.createDeviceList();
    const auto found =
        devices ? std::ranges::count_if(*devices, [](const auto& device) { return device != nullptr; }) : 0;
    if (found == 0) return "none found (gestures start when one is connected)";
    return fmt::format("{} found", found);
}

template <class Integer>
std::optional<Integer> readInteger(const std::string& text) {
    Integer value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
    return value;
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

std::string padded(std::string_view label, std::size_t width) {
    std::string out(label);
    for (auto n = characterCount(label); n < width; ++n) out += ' ';
    return out;
}

const char* truth(bool value) { return value ? "true" : "false"; }

bool canCreateTap(std::uint64_t mask, platform::TapOptions options) {
    auto loop = platform::RunLoop::spawn("diagnose");
    auto tap = platform::events()->createTap(
        options, mask, [](platform::EventType, platform::Event&) { return true; }, *loop);
    if (!tap) return false;
    (*tap)->setEnabled(false);
    tap->reset();
    return true;
}

std::string keyDescription(std::uint16_t keyCode, Modifiers modifiers) {
    return HotkeySpec{keyCode, modifiers}.displayString();
}

// What the tap's thread and the trigger queue print through: once the probe is done with its
// report, late callbacks print nothing.
struct SharedReport {
    explicit SharedReport(Report& report) : report_(&report) {}
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (report_) report_->line(text);
    }
    void close() {
        std::lock_guard lock(mutex_);
        report_ = nullptr;
    }

private:
    std::mutex mutex_;
    Report* report_;
};

// One sentence per bound combination another program holds, naming the holder when it is the
// running Pellory, which holds every shortcut it has while it runs.
void reportHeldElsewhere(Report& report, std::vector<HotkeySpec> held, const HotkeyTable& table,
                         const std::optional<RunningBindings>& running) {
    if (held.empty()) return;
    std::ranges::sort(held, [](const HotkeySpec& a, const HotkeySpec& b) {
        return std::tie(a.keyCode, a.modifiers.rawValue) < std::tie(b.keyCode, b.modifiers.rawValue);
    });
    report.line();
    bool heldByRunningCopy = false;
    for (const auto& combination : held) {
        const std::string keys = combination.displayString();
        if (running) {
            if (const auto description = running->describe(combination)) {
                report.line(fmt::format("{} is held by the running Pellory (pid {}): it is bound to “{}”.", keys,
                                        running->pid, *description));
                heldByRunningCopy = true;
                continue;
            }
        }
        const Mapping* own = table.match(combination.keyCode, combination.modifiers);
        report.line(fmt::format("{} is held by another program, so “{}” cannot fire while it does.", keys,
                                own ? own->effectiveName() : keys));
    }
    if (heldByRunningCopy)
        report.line(fmt::format("Quit the running Pellory (pid {}) to test its shortcuts here.", running->pid));
}

void waitFor(const Wait& wait, double seconds) {
    if (wait)
        wait(seconds);
    else if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A private folder for what a probe must not leave in the user's data; removed with its owner.
class ScratchFolder {
public:
    static std::expected<ScratchFolder, std::string> make() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellory-probe-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string(std::strerror(errno)));
        return ScratchFolder(pattern);
    }
    ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace

std::optional<Probe> probeFromArguments(const std::vector<std::string>& arguments) {
    const auto find = [&](std::string_view flag) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (arguments[i] == flag) return i;
        }
        return std::nullopt;
    };
    const auto argumentAfter = [&](std::size_t index, std::size_t offset) -> std::optional<std::string> {
        if (index + offset < arguments.size()) return arguments[index + offset];
        return std::nullopt;
    };

    if (find("--diagnose")) return Diagnose{};
    if (auto at = find("--post-key")) {
        const auto keyText = argumentAfter(*at, 1);
        const auto modifierText = argumentAfter(*at, 2);
        if (keyText && modifierText) {
            // The key's Linux number, as the user's own tools show it.
            const auto linuxKey = readInteger<std::uint16_t>(*keyText);
            const auto keyCode = linuxKey ? platform::KeyCodeTable::virtualKeyCode(*linuxKey) : std::nullopt;
            const auto modifiers = readInteger<std::int64_t>(*modifierText);
            if (keyCode && modifiers) return PostKey{*keyCode, *modifiers};
        }
    }
    if (auto at = find("--render-icons")) {
        if (auto folder = argumentAfter(*at, 1)) return RenderIcons{*folder};
    }
    if (auto at = find("--probe-selection")) {
        const auto text = argumentAfter(*at, 1);
        return SelectionProbe{selectionProbeSeconds(text ? readNumber(*text) : std::nullopt)};
    }
    if (find("--log")) return PrintLog{};
    if (find("--tap-selftest")) return TapSelfTest{};
    if (find("--mouse-recorder-selftest")) return MouseRecorderSelfTest{};
    if (find("--vault-selftest")) return VaultSelfTest{};
    if (find("--auth-probe")) return AuthenticationProbe{};
    if (auto at = find("--tap-probe")) {
        const auto text = argumentAfter(*at, 1);
        return TapProbe{tapProbeSeconds(text ? readNumber(*text) : std::nullopt)};
    }
    if (auto at = find("--fan-probe")) {
        const auto text = argumentAfter(*at, 1);
        if (text && *text == "release") return FanProbe{std::nullopt, true};
        return FanProbe{text ? readNumber(*text) : std::nullopt, false};
    }
    return std::nullopt;
}

namespace {
double probeSeconds(std::optional<double> requested, double fallback) {
    if (!requested || !std::isfinite(*requested) || *requested <= 0) return fallback;
    return std::min(*requested, tapProbeMaximumSeconds);
}
}  // namespace

double tapProbeSeconds(std::optional<double> requested) { return probeSeconds(requested, tapProbeDefaultSeconds); }

double selectionProbeSeconds(std::optional<double> requested) {
    return probeSeconds(requested, selectionProbeDefaultSeconds);
}

void Report::line(std::string_view text) {
    std::string whole(text);
    whole += '\n';
    write(whole);
}

void Report::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_ += text;
    if (stream_) {
        std::fwrite(text.data(), 1, text.size(), stream_);
        std::fflush(stream_);
    }
}

std::string Report::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::string rule() {
    std::string out;
    for (int i = 0; i < 60; ++i) out += "─";
    return out;
}

std::string labelled(std::string_view label, std::string_view value) {
    return padded(label, labelWidth) + ": " + std::string(value);
}

std::string sectionLabelled(std::string_view label, std::string_view value) {
    return "  " + padded(label, labelWidth - 2) + ": " + std::string(value);
}

std::string describe(platform::LoginItemStatus status) {
    switch (status) {
    case platform::LoginItemStatus::notRegistered: return "not registered (off, and available to turn on)";
    case platform::LoginItemStatus::enabled: return "enabled";
    case platform::LoginItemStatus::requiresApproval:
        return "registered, but held back in the desktop's startup settings";
    case platform::LoginItemStatus::notFound: return "NOT FOUND — this copy's program could not be located";
    }
    return fmt::format("unrecognised ({})", static_cast<int>(status));
}

namespace {

// Whether the network filter of this install answers this copy, and how many connections it has
// shown it; waits a few seconds at most.
std::string describeFilterAnswer() {
    // The report's line says what the filter answered; the source's own log lines would land on
    // the terminal in the middle of the report.
    struct DroppedLines final : platform::LogSink {
        void write(const platform::LogRecord&) override {}
    };
    struct QuietLog {
        std::shared_ptr<platform::LogSink> previous = platform::logSink();
        QuietLog() { platform::installLogSink(std::make_shared<DroppedLines>()); }
        ~QuietLog() { platform::installLogSink(previous); }
        QuietLog(const QuietLog&) = delete;
        QuietLog& operator=(const QuietLog&) = delete;
    } quiet;
    std::promise<std::string> answer;
    std::once_flag answered;
    const auto settle = [&](std::string text) { std::call_once(answered, [&] { answer.set_value(std::move(text)); }); };
    const auto link = net::ExtensionFlowSource::Link::bundled();
    const auto socket = link.socketPath.string();
    // Declared after what its handlers reach, so it stops before they go.
    net::ExtensionFlowSource source(1, link);
    source.setOnFlows([&](std::vector<net::Flow> flows) {
        settle(fmt::format("answering, {} connection{} seen", flows.size(), flows.size() == 1 ? "" : "s"));
    });
    // A filter that failed our checks is refused; otherwise nothing answered.
    source.setOnFailure([&](std::string sentence) {
        settle(sentence == net::ExtensionFlowSource::untrustedText ? "refused: " + sentence
                                                                   : "not running (nothing answers at " + socket + ")");
    });
    if (auto started = source.start(); !started) return "not reachable: " + started.error();
    auto future = answer.get_future();
    if (future.wait_for(std::chrono::seconds(6)) != std::future_status::ready) {
        source.stop();
        return "not answering: it gave no answer within 6 seconds.";
    }
    source.stop();
    return future.get();
}

}  // namespace

Launch Launch::current() {
    return {.launcher = platform::parentProcessName(),
            .asRoot = platform::ownUserID() == 0,
            .inSession =
                platform::hasEnvironmentVariable("DISPLAY") || platform::hasEnvironmentVariable("WAYLAND_DISPLAY")};
}

int diagnose(Report& report, const Launch& launch, const std::filesystem::path& bundlePath,
             const std::function<std::string()>& networkFilter) {
    report.line("Pellory diagnostics");
    report.line(rule());
    if (launch.asRoot) {
        const std::string by = launch.launcher.empty() ? std::string() : ", started by “" + launch.launcher + "”";
        report.line("⚠︎  Running as root" + by + " — the results below are root's,");
        report.line("   not your account's. For a true reading, run it as yourself from a");
        report.line("   terminal in your desktop session.");
        report.line();
    }
    if (!launch.inSession) {
        report.line("⚠︎  Outside a desktop session — neither DISPLAY nor WAYLAND_DISPLAY is");
        report.line("   set, so the results below are not your desktop's. For a true reading,");
        report.line("   run it from a terminal in your desktop session.");
        report.line();
    }
    const auto bundle = platform::mainBundle();
    const auto identifier = bundle ? bundle->identifier() : std::nullopt;
    report.line(labelled("install folder", bundlePath.string()));
    report.line(labelled("desktop entry id", identifier.value_or("none")));
    report.line(labelled("version", AppInfo::version() + " (" + AppInfo::build() + ")"));
    report.line();

    report.line(labelled("Open at login", describe(platform::loginItemService()->status())));
    const auto services = platform::installedSystemServices();
    // The report waits for the answer, but systemctl is never asked on the main thread.
    const auto helper = [&services] {
        return onWorkQueue("com.veskor.pellory.diagnose.services",
                           [&services] { return services->service(FanHelperIdentity::unitName)->state(); });
    };
    report.line(labelled("Fan helper", services ? ::pellory::FanProbe::describeHelper(helper())
                                                : "unknown (no service manager to ask)"));
    if (networkFilter) report.line(labelled("Network filter", networkFilter()));
    report.line();

    const auto permissions = platform::permissions();
    const bool trusted = permissions->isAccessibilityTrusted();
    report.line(labelled("Input access", trusted ? "granted" : "denied"));
    // Linux answers neither way only when there is no input device to read.
    const char* listen = "unknown (no input devices found)";
    switch (permissions->checkListenEventAccess()) {
    case platform::ListenEventAccess::granted: listen = "granted"; break;
    case platform::ListenEventAccess::denied: listen = "denied"; break;
    case platform::ListenEventAccess::unknown: break;
    }
    report.line(labelled("Input devices", listen));
    report.line();

    // What serves each of these differs from one kind of session to another.
    report.line("Backends:");
    for (auto service : platform::allServices) {
        const auto choice = platform::backendChoice(service);
        report.line(sectionLabelled(platform::name(service), choice.backend + " — " + choice.reason));
    }
    report.line();

    report.line("Event taps:");
    report.line(
        sectionLabelled("listen-only", canCreateTap(keyDownMask, platform::TapOptions::listenOnly) ? "OK" : "FAILED"));
    report.line(sectionLabelled("active (needed)",
                                canCreateTap(keyDownMask, platform::TapOptions::defaultTap) ? "OK" : "FAILED"));
    report.line();

    report.line("Trackpad:");
    report.line(sectionLabelled("touchpads", describeTouchpads(*platform::multitouch())));
    report.line();

    if (!trusted) {
        // The grant belongs to the account, not to a build: the advice is what to change there.
        report.line("→ Input access is not granted to this account.");
        const std::string help = permissions->helpText(platform::PermissionKind::accessibility);
        for (std::size_t start = 0; start < help.size();) {
            auto end = help.find('\n', start);
            if (end == std::string::npos) end = help.size();
            const auto line = help.substr(start, end - start);
            report.line(line.empty() ? std::string() : "  " + std::string(line));
            start = end + 1;
        }
    }
    return 0;
}

int postKey(Report& report, std::uint16_t keyCode, std::int64_t modifiers) {
    const Modifiers held(modifiers);
    platform::Event down{.type = platform::EventTypes::keyDown, .keyCode = keyCode, .flags = held.cgFlags()};
    platform::Event up = down;
    up.type = platform::EventTypes::keyUp;
    auto events = platform::events();
    if (!events->canPostEvents()) {
        report.line("could not synthesise the event");
        return 1;
    }
    const platform::Event keys[] = {down, up};
    events->postTogether(keys);
    report.line(fmt::format("posted keyCode={} modifiers={} ({})", keyCode, modifiers, keyDescription(keyCode, held)));
    return 0;
}

int printLog(Report& report, DiagnosticLog& log) {
    const auto contents = log.contents();
    if (!contents.empty()) {
        report.write(contents);
    } else {
        report.line("The log is empty. Path: " + log.fileURL().string());
    }
    return 0;
}

int runTapSelfTest(Report& report, DiagnosticLog& log, const Wait& wait) {
    const Mapping binding{.id = platform::UUID::random(),
                          .name = "selftest",
                          .trigger = HotkeySpec{.keyCode = 1, .modifiers = Modifiers::option},
                          .action = ActionSpec::toggleAwake(),
                          .isEnabled = true,
                          .scope = std::nullopt};
    HotkeyEngine engine(log);
    engine.update({binding});

    auto out = std::make_shared<SharedReport>(report);
    auto keysSeen = std::make_shared<std::atomic<std::int64_t>>(0);
    auto matchesFired = std::make_shared<std::atomic<std::int64_t>>(0);
    engine.setObserveKeys([out, keysSeen](std::uint16_t keyCode, Modifiers modifiers, bool matched) {
        ++*keysSeen;
        out->line(
            fmt::format("    tap saw: keyCode={} modifiers={} match={}", keyCode, modifiers.rawValue, truth(matched)));
    });
    engine.setOnTrigger([matchesFired](const Mapping&) { ++*matchesFired; });

    report.line("Hotkey self-test");
    report.line(rule());
    report.line(fmt::format("expecting: keyCode=1 modifiers={} (Alt+S)", Modifiers::option.rawValue));

    if (auto started = engine.start(); !started) {
        report.line("✗ tap did not start: " + started.error().description());
        out->close();
        return 1;
    }
    report.line(std::string("tap started; engine.isRunning = ") + truth(engine.isRunning()));
    waitFor(wait, 0.5);

    report.line("posting a synthetic Alt+S …");
    platform::Event down{.type = platform::EventTypes::keyDown, .keyCode = 1, .flags = platform::ModifierFlags::option};
    platform::Event up = down;
    up.type = platform::EventTypes::keyUp;
    auto events = platform::events();
    if (events->canPostEvents()) {
        const platform::Event keys[] = {down, up};
        events->postTogether(keys);
    } else {
        report.line("✗ could not synthesise the event");
    }

    waitFor(wait, 1.5);
    // What the tap fired in that time reaches the handler before the count is read.
    engine.waitForTriggers();
    engine.stop();
    out->close();

    const auto seen = keysSeen->load();
    const auto fired = matchesFired->load();
    report.line();
    report.line(labelled("keys seen by tap", std::to_string(seen)));
    report.line(labelled("matches fired", std::to_string(fired)));
    report.line();
    if (seen == 0) {
        report.line("✗ The tap received NOTHING. It was created but is not in the event");
        report.line("  stream — a run-loop or thread problem, not a matching problem.");
    } else if (fired == 0) {
        report.line("✗ The tap receives keys but the match failed — compare the");
        report.line("  keyCode/modifiers above with the expected values.");
    } else {
        report.line("✓ End to end: the tap received the key and fired the mapping.");
    }
    return seen >= 1 && fired > 0 ? 0 : 1;
}

int runTapProbe(Report& report, double seconds, const Wait& wait, const AskRunningCopy& askRunningCopy) {
    auto scratch = ScratchFolder::make();
    if (!scratch) {
        report.line("✗ Could not make a private folder to read the bindings in: " + scratch.error() + ".");
        return 1;
    }
    // The store opens a copy: whatever it writes on opening lands in the scratch folder, and so
    // do the engine's notes.
    const auto copy = scratch->path() / "mappings.json";
    if (auto bytes = platform::files::readFile(MappingStore::defaultFileURL(), platform::files::largestOwnFile)) {
        platform::files::writeSoon(copy, *bytes);
    } else if (bytes.error().kind != platform::FileError::Kind::notFound) {
        // Unreadable as the program would find it: an empty copy reads as no bindings.
        platform::files::writeSoon(copy, "");
    }
    // The probe reads the copy next; the scratch folder goes only after what the store saved.
    platform::files::flushWrites();
    struct FlushBeforeScratchGoes {
        ~FlushBeforeScratchGoes() { platform::files::flushWrites(); }
    } flushAtEnd;
    DiagnosticLog scratchLog(scratch->path());
    MappingStore store(copy, scratchLog);
    const auto mappings = store.mappings();
    report.line(fmt::format("Loaded {} mapping(s) from disk", mappings.size()));
    const HotkeyTable table(mappings);
    report.line(fmt::format("Hotkey table has {} entr(y/ies):", table.count()));
    for (const auto& mapping : mappings) {
        const auto* hotkey = mapping.trigger.hotkey();
        if (!hotkey) continue;
        report.line(fmt::format("  {}: {} ({})", mapping.effectiveName(),
                                keyDescription(hotkey->keyCode, hotkey->modifiers),
                                mapping.isEnabled ? "enabled" : "disabled"));
    }
    if (table.isEmpty()) {
        report.line();
        report.line("⚠︎  No enabled keyboard shortcuts — nothing could fire.");
        return 1;
    }

    // While Pellory runs it holds these very combinations; it is asked before the tap starts, so
    // the tap's thread only reads what it said.
    const auto running =
        std::make_shared<const std::optional<RunningBindings>>(askRunningCopy ? askRunningCopy() : std::nullopt);
    HotkeyEngine engine(scratchLog);
    engine.update(mappings);
    auto out = std::make_shared<SharedReport>(report);
    engine.setObserveKeys([out, running, table](std::uint16_t keyCode, Modifiers modifiers, bool matched) {
        // A bound combination that did not match was taken by whoever holds it.
        std::string verdict = matched ? "MATCH" : "no match";
        if (!matched && table.match(keyCode, modifiers))
            verdict = *running && (*running)->describe({keyCode, modifiers})
                          ? fmt::format("held by the running Pellory (pid {})", (*running)->pid)
                          : std::string("held by another program");
        out->line(fmt::format("  {}  {}", keyDescription(keyCode, modifiers), verdict));
    });
    engine.setOnTrigger([out](const Mapping& mapping) {
        out->line("  ★ MATCHED → " + mapping.effectiveName() + " → " + mapping.action.displayString());
    });
    if (auto started = engine.start(); !started) {
        report.line();
        report.line("✗ Could not start the tap: " + started.error().description());
        out->close();
        return 1;
    }
    reportHeldElsewhere(report, engine.heldElsewhere(), table, *running);
    report.line();
    report.line(fmt::format("Press your shortcuts now — listening for {}s", static_cast<std::int64_t>(seconds)));
    report.line();
    waitFor(wait, seconds);
    engine.waitForTriggers();
    engine.stop();
    out->close();
    report.line();
    report.line("Done.");
    return 0;
}

namespace {

// The log's lines while the report is read, in order, from any thread.
class HeldLog final : public platform::LogSink {
public:
    void write(const platform::LogRecord& record) override {
        const std::lock_guard lock(mutex_);
        records_.push_back(record);
    }
    std::vector<platform::LogRecord> take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(records_, {});
    }

private:
    std::mutex mutex_;
    std::vector<platform::LogRecord> records_;
};

std::shared_ptr<HeldLog>& heldLog() {
    static std::shared_ptr<HeldLog> held;
    return held;
}

}  // namespace

void holdLogForReport() {
    if (heldLog()) return;
    heldLog() = std::make_shared<HeldLog>();
    platform::installLogSink(heldLog());
}

void runAndExit() {
    Report report(stdout);
    const int status = diagnose(report, Launch::current(), platform::executableFolder(), describeFilterAnswer);
    if (auto held = std::exchange(heldLog(), nullptr)) {
        platform::installLogSink(nullptr);
        const auto records = held->take();
        if (!records.empty()) {
            report.line();
            report.line("Noted in the log while reading:");
            for (const auto& record : records) report.line(fmt::format("  [{}] {}", record.category, record.message));
        }
    }
    finish(status);
}

void postKeyAndExit(std::uint16_t keyCode, std::int64_t modifiers) {
    Report report(stdout);
    finish(postKey(report, keyCode, modifiers));
}

int renderIcons(Report& report, const std::filesystem::path& folder) {
    // A probe never needs the desktop: it draws offscreen.
    ProbeQtArguments arguments(true);
    std::unique_ptr<QGuiApplication> application;
    if (QGuiApplication::instance() == nullptr)
        application = std::make_unique<QGuiApplication>(arguments.count(), arguments.values());
    std::string text;
    const int status = IconRenderer::renderIconsReport(folder, text);
    report.write(text);
    return status;
}

void renderIconsAndExit(const std::filesystem::path& folder) {
    Report report(stdout);
    finish(renderIcons(report, folder));
}

void printLogAndExit() {
    Report report(stdout);
    DiagnosticLog log(DiagnosticLog::defaultDirectory());
    finish(printLog(report, log));
}

void runTapSelfTestAndExit() {
    Report report(stdout);
    DiagnosticLog log(DiagnosticLog::defaultDirectory());
    const int status = runTapSelfTest(report, log);
    log.flush();
    finish(status);
}

void runTapProbeAndExit(double seconds, const AskRunningCopy& askRunningCopy) {
    Report report(stdout);
    finish(runTapProbe(report, seconds, {}, askRunningCopy));
}

void runVaultSelfTestAndExit() {
    Report report(stdout);
    DiagnosticLog log(DiagnosticLog::defaultDirectory());
    // The keychain is called from a worker, as the program calls it; this window-less probe waits.
    finish(onWorkQueue("com.veskor.pellory.vault-selftest", [&] { return pellory::VaultSelfTest::run(report, log); }));
}

int probeSelection(Report& report, DiagnosticLog& log, double seconds, const Wait& wait, const RunUntil& runUntil) {
    report.line(
        fmt::format("Switch to the app and select some text. Probing in {}s…", static_cast<std::int64_t>(seconds)));
    waitFor(wait, seconds);
    selection::SelectionReader reader(platform::selectionAccessibility());
    std::optional<std::string> line;
    reader.describeSelectionSupport([&line](std::string text) { line = std::move(text); });
    const auto done = [&line] { return line.has_value(); };
    if (runUntil) {
        runUntil(done);
    } else {
        auto driver = std::make_shared<platform::WaitingMainQueueDriver>();
        platform::mainQueue().setDriver(driver);
        driver->runUntil(done);
        platform::mainQueue().setDriver(nullptr);
    }
    report.line(*line);
    log.note("selection", "probe: " + *line);
    log.flush();
    return 0;
}

void probeSelectionAndExit(double seconds) {
    Report report(stdout);
    DiagnosticLog log(DiagnosticLog::defaultDirectory());
    finish(probeSelection(report, log, seconds));
}

int probeOwnerAuthentication(Report& report, DiagnosticLog& log,
                             const platform::OwnerAuthenticationAvailability& availability) {
    // The keyring may wait for D-Bus or an unlock prompt: asked on a thread of its own.
    const auto keyring =
        onWorkQueue("com.veskor.pellory.auth-probe", [] { return checkKeyring(*platform::keychain()); });
    const auto probe = ownerAuthenticationProbe(availability, keyring);
    const auto say = [&](const std::string& line) {
        report.line(line);
        log.note("selftest", line);
    };
    say(probe.title);
    say(rule());
    for (const auto& line : probe.lines) say(line);
    log.flush();
    return probe.status;
}

int notBuilt(Report& report, const std::string& flag) {
    report.line("This build of Pellory has no probe for " + flag + ".");
    return 1;
}

void notBuiltAndExit(const std::string& flag) {
    Report report(stdout);
    finish(notBuilt(report, flag));
}

void run(const Probe& probe, const ProgramProbes& program) {
    std::visit(
        [&program](const auto& request) {
            using Case = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<Case, Diagnose>)
                runAndExit();
            else if constexpr (std::is_same_v<Case, PostKey>)
                postKeyAndExit(request.keyCode, request.modifiers);
            else if constexpr (std::is_same_v<Case, RenderIcons>)
                renderIconsAndExit(request.folder);
            else if constexpr (std::is_same_v<Case, SelectionProbe>)
                probeSelectionAndExit(request.seconds);
            else if constexpr (std::is_same_v<Case, PrintLog>)
                printLogAndExit();
            else if constexpr (std::is_same_v<Case, TapSelfTest>)
                runTapSelfTestAndExit();
            else if constexpr (std::is_same_v<Case, TapProbe>)
                runTapProbeAndExit(request.seconds, program.runningBindings);
            else if constexpr (std::is_same_v<Case, VaultSelfTest>)
                runVaultSelfTestAndExit();
            else if constexpr (std::is_same_v<Case, AuthenticationProbe>) {
                if (!program.ownerAuthentication) notBuiltAndExit("--auth-probe");
                Report report(stdout);
                DiagnosticLog log(DiagnosticLog::defaultDirectory());
                finish(probeOwnerAuthentication(report, log, program.ownerAuthentication()));
            } else if constexpr (std::is_same_v<Case, FanProbe>) {
                if (!program.fanProbe) notBuiltAndExit("--fan-probe");
                Report report(stdout);
                finish(program.fanProbe(report, request));
            } else if constexpr (std::is_same_v<Case, MouseRecorderSelfTest>) {
                if (!program.mouseRecorderSelfTest) notBuiltAndExit("--mouse-recorder-selftest");
                Report report(stdout);
                DiagnosticLog log(DiagnosticLog::defaultDirectory());
                const int status = program.mouseRecorderSelfTest(report, log);
                log.flush();
                finish(status);
            } else
                static_assert(sizeof(Case) == 0, "every probe has its case");
        },
        probe);
    std::abort();
}

}  // namespace pellory::Diagnostics
