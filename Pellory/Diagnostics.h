#pragma once
// The program's command-line probes: each runs before anything of the normal application
// exists, prints a plain-text report to standard output and ends the process with its status
// (0: the probe did its work or the self-test passed; 1: it could not, or the test failed).
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "Pellory/RunningBindings.h"
#include "PlatformKit/auth/OwnerAuthentication.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/loginitem/LoginItemService.h"

namespace pellory {

class DiagnosticLog;

namespace Diagnostics {

// A window-less probe waits for work that may block on a service; the work runs on a queue, as
// the program runs it.
template <class Work>
auto onWorkQueue(std::string label, Work work) {
    platform::WorkQueue queue(std::move(label), platform::Qos::userInitiated);
    std::optional<std::invoke_result_t<Work&>> result;
    queue.write([&] { result.emplace(work()); });
    queue.waitUntilIdle();
    return std::move(*result);
}

inline constexpr double tapProbeDefaultSeconds = 15.0;
inline constexpr double selectionProbeDefaultSeconds = 5.0;
// A longer listening or waiting time is cut to this: a probe left running by mistake ends on its own.
inline constexpr double tapProbeMaximumSeconds = 60.0;
inline constexpr std::size_t labelWidth = 17;

struct Diagnose {
    friend bool operator==(const Diagnose&, const Diagnose&) = default;
};
struct PostKey {
    std::uint16_t keyCode = 0;
    std::int64_t modifiers = 0;
    friend bool operator==(const PostKey&, const PostKey&) = default;
};
struct RenderIcons {
    std::filesystem::path folder;
    friend bool operator==(const RenderIcons&, const RenderIcons&) = default;
};
struct PrintLog {
    friend bool operator==(const PrintLog&, const PrintLog&) = default;
};
struct SelectionProbe {
    double seconds = selectionProbeDefaultSeconds;
    friend bool operator==(const SelectionProbe&, const SelectionProbe&) = default;
};
struct TapSelfTest {
    friend bool operator==(const TapSelfTest&, const TapSelfTest&) = default;
};
struct MouseRecorderSelfTest {
    friend bool operator==(const MouseRecorderSelfTest&, const MouseRecorderSelfTest&) = default;
};
struct VaultSelfTest {
    friend bool operator==(const VaultSelfTest&, const VaultSelfTest&) = default;
};
struct AuthenticationProbe {
    friend bool operator==(const AuthenticationProbe&, const AuthenticationProbe&) = default;
};
struct TapProbe {
    double seconds = tapProbeDefaultSeconds;
    friend bool operator==(const TapProbe&, const TapProbe&) = default;
};
// "--fan-probe" with a number of seconds to boost for, or "release".
struct FanProbe {
    std::optional<double> boostSeconds;
    bool release = false;
    friend bool operator==(const FanProbe&, const FanProbe&) = default;
};
using Probe = std::variant<Diagnose, PostKey, RenderIcons, SelectionProbe, PrintLog, TapSelfTest, MouseRecorderSelfTest,
                           VaultSelfTest, AuthenticationProbe, TapProbe, FanProbe>;

// The whole argument list, program path included. The first flag of the fixed order that is
// present with usable arguments wins; nothing when this launch is not a probe.
std::optional<Probe> probeFromArguments(const std::vector<std::string>& arguments);
// From here on, until the report is written, the log's lines are held rather than printed, so
// none lands inside the report; the report ends with them. For the --diagnose report.
void holdLogForReport();
// The listening time to use for what followed "--tap-probe": the default for a missing,
// unreadable, non-finite or non-positive value, at most tapProbeMaximumSeconds.
double tapProbeSeconds(std::optional<double> requested);
// The same rule for what followed "--probe-selection", with its own default.
double selectionProbeSeconds(std::optional<double> requested);

// Where a probe's lines go: a stream, or (with none) only the collected text. Thread-safe, so
// lines printed from the tap thread and the trigger queue stay whole.
class Report {
public:
    Report() = default;
    explicit Report(std::FILE* stream) : stream_(stream) {}
    // `text` and a line feed.
    void line(std::string_view text = {});
    // `text` unchanged.
    void write(std::string_view text);
    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::FILE* stream_ = nullptr;
    std::string text_;
};

// The command line a probe gives the Qt application it makes: the program's name and, when asked,
// Qt's offscreen platform. On the command line, since other threads already read the environment.
// Kept alive as long as the application, which holds on to both.
class ProbeQtArguments {
public:
    explicit ProbeQtArguments(bool offscreen)
        : count_(offscreen ? 3 : 1),
          values_{name_.data(), offscreen ? flag_.data() : nullptr, platform_.data(), nullptr} {}
    ProbeQtArguments(const ProbeQtArguments&) = delete;
    ProbeQtArguments& operator=(const ProbeQtArguments&) = delete;
    int& count() { return count_; }
    char** values() { return values_.data(); }

private:
    std::array<char, 8> name_{"Pellory"};
    std::array<char, 10> flag_{"-platform"};
    std::array<char, 10> platform_{"offscreen"};
    int count_;
    std::array<char*, 4> values_;
};

// 60 box-drawing characters under a title.
std::string rule();
// "label" padded to the label width, then ": " and the value.
std::string labelled(std::string_view label, std::string_view value);
// The same under a section heading: two spaces and a label two characters narrower.
std::string sectionLabelled(std::string_view label, std::string_view value);
// The login item's status for the "Open at login" line.
std::string describe(platform::LoginItemStatus status);

// How a probe lets time pass while the tap's thread sees events; empty: real time goes by.
using Wait = std::function<void(double seconds)>;

// How "--diagnose" was started. Permissions on Linux belong to the account and the session, so a
// terminal of the desktop session reads what the program reads; root, or a shell outside the
// session, does not.
struct Launch {
    std::string launcher;   // the launching process's name; empty when unknown
    bool asRoot = false;    // the effective user is root
    bool inSession = true;  // DISPLAY or WAYLAND_DISPLAY is set
    // This process's.
    static Launch current();
};

// The probes, writing into `report` and returning the exit status.
// "--diagnose": `launch` says how it was started, `bundlePath` the folder of the running program,
// `networkFilter` what the network filter of this install answers (the line is left out without
// it).
int diagnose(Report& report, const Launch& launch, const std::filesystem::path& bundlePath,
             const std::function<std::string()>& networkFilter = {});
int postKey(Report& report, std::uint16_t keyCode, std::int64_t modifiers);
int printLog(Report& report, DiagnosticLog& log);
// Draws on the offscreen platform; needs no display.
int renderIcons(Report& report, const std::filesystem::path& folder);
// The engine notes a fired binding in `log`.
int runTapSelfTest(Report& report, DiagnosticLog& log, const Wait& wait = {});
// Asks the running copy of Pellory which shortcuts it holds; nothing when no copy answers.
using AskRunningCopy = std::function<std::optional<RunningBindings>()>;
// Reads a copy of the bindings at their default place, so that nothing the store does on
// opening (seeding the examples, moving an unreadable file aside) touches the user's own;
// listens for `seconds` as given. A combination another program holds is named with its
// holder: the running copy, as `askRunningCopy` tells, or another program.
int runTapProbe(Report& report, double seconds, const Wait& wait = {}, const AskRunningCopy& askRunningCopy = {});
// Waits `seconds` for the user to select text in another program, then prints (and notes in
// `log`) which selection attributes that program's focused element offers; status 0 whatever
// it finds. `runUntil` turns the main queue until its argument says the answer arrived.
using RunUntil = std::function<void(const std::function<bool()>& done)>;
int probeSelection(Report& report, DiagnosticLog& log, double seconds, const Wait& wait = {},
                   const RunUntil& runUntil = {});
// "--auth-probe": whether the owner can be asked for the login password, and whether the keyring
// (the installed keychain backend) holds an item as the unlock shortcut keeps its passphrase;
// every line is also noted under "selftest".
int probeOwnerAuthentication(Report& report, DiagnosticLog& log,
                             const platform::OwnerAuthenticationAvailability& availability);
// Says that this build has no probe for `flag`; status 1.
int notBuilt(Report& report, const std::string& flag);

// Each runs its probe on standard output, flushes the diagnostic log (the program's own, in
// DiagnosticLog::defaultDirectory(), for the probes that read or note in it) and ends the process.
[[noreturn]] void runAndExit();
[[noreturn]] void postKeyAndExit(std::uint16_t keyCode, std::int64_t modifiers);
[[noreturn]] void renderIconsAndExit(const std::filesystem::path& folder);
[[noreturn]] void probeSelectionAndExit(double seconds);
[[noreturn]] void printLogAndExit();
[[noreturn]] void runTapSelfTestAndExit();
[[noreturn]] void runTapProbeAndExit(double seconds, const AskRunningCopy& askRunningCopy);
// "--vault-selftest" on the program's keychain, noting in the program's own log.
[[noreturn]] void runVaultSelfTestAndExit();
[[noreturn]] void notBuiltAndExit(const std::string& flag);

// The probes that show the program's own views, which this library cannot link: the program
// hands them in. Each writes into the report, may note in the log, and returns the exit status.
struct ProgramProbes {
    std::function<int(Report& report, DiagnosticLog& log)> mouseRecorderSelfTest;
    // Whether this system can ask the owner to authenticate (its backend is the program's).
    std::function<platform::OwnerAuthenticationAvailability()> ownerAuthentication;
    // The fan probe over the program's fans and its fan helper; returns the exit status.
    std::function<int(Report& report, const FanProbe& request)> fanProbe;
    // What the running copy says of its shortcuts, over the single-instance socket.
    AskRunningCopy runningBindings;
};
// A program probe that was not handed in says that this build has no probe for its flag.
[[noreturn]] void run(const Probe& probe, const ProgramProbes& program = {});

}  // namespace Diagnostics
}  // namespace pellory
