#pragma once
// Reading, switching and applying tweaks, and quitting and reopening the program a change
// concerns. Preferences live in our own store (platform::Defaults, one domain per catalogue
// domain), read afresh every time, so a switch shows what is set now. Programs go through the
// workspace: a target is restarted only when a program that plays its part runs here; when
// none does, the relaunch is simulated and says so. Operations on one target run one after
// another; the waits go through the main queue's clock, so nothing blocks. Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/accessibility/Accessibility.h"
#include "TweakKit/Tweak.h"

namespace pellory {

class DiagnosticLog;

enum class RelaunchOutcome {
    cameBack,        // quit, and running again
    notRunningHere,  // nothing plays the target's part here: simulated
    wouldNotQuit,    // still running after the forced quit, so it did not take the change in
    didNotComeBack,  // quit, but not back (or it could not be opened again)
};
// Whether the outcome is a finished relaunch (done) rather than a warning.
inline bool isSuccess(RelaunchOutcome outcome) {
    return outcome == RelaunchOutcome::cameBack || outcome == RelaunchOutcome::notRunningHere;
}

struct TweakOutcome {
    bool written = true;                      // every setting was stored, or removed, as asked
    std::optional<RelaunchOutcome> relaunch;  // nothing without a restart target
    bool isDone() const { return written && (!relaunch || isSuccess(*relaunch)); }
    friend bool operator==(const TweakOutcome&, const TweakOutcome&) = default;
};

// What the operations reach outside the preferences, and the queues that keep the operations
// on one target in order.
class TweakHost {
public:
    using Programs = std::function<std::vector<std::string>(RestartTarget)>;
    // Ends the process with this pid only while it is still the one that started at
    // `startedAt` (nothing when its start could not be read).
    using ForceTerminate = std::function<bool(platform::ProcessID pid, std::optional<std::int64_t> startedAt)>;

    // The desktop-entry identifiers of the programs that play a target's part on Linux: the
    // common file managers for the file manager; nothing for the others, whose parts belong to
    // the desktop itself and read none of these preferences, so their relaunch is simulated.
    static std::vector<std::string> linuxPrograms(RestartTarget target);

    // `forceTerminate` ends a process that ignored the polite request; the live one sends
    // SIGKILL through a pidfd to the very process it saw.
    explicit TweakHost(DiagnosticLog* log, Programs programs = linuxPrograms,
                       ForceTerminate forceTerminate = liveForceTerminate);

    static bool liveForceTerminate(platform::ProcessID pid, std::optional<std::int64_t> startedAt);

    void note(const std::string& message) const;
    // Operations still under way note nothing more (their log may be going away).
    void detachLog() { log_ = nullptr; }
    std::vector<std::string> programs(RestartTarget target) const { return programs_(target); }
    bool forceTerminate(platform::ProcessID pid, std::optional<std::int64_t> startedAt) const {
        return forceTerminate_ ? forceTerminate_(pid, startedAt) : false;
    }

    // Runs `job` once every job queued before it on the target has called its `finished`.
    void enqueue(RestartTarget target, std::function<void(std::function<void()> finished)> job);

private:
    void runNext(RestartTarget target);

    DiagnosticLog* log_;
    Programs programs_;
    ForceTerminate forceTerminate_;
    std::map<RestartTarget, std::vector<std::function<void(std::function<void()>)>>> waiting_;
    std::set<RestartTarget> busy_;
};

namespace Tweaks {

// The host every operation uses; until one is installed, a live host that notes nothing. The
// host replaced stops noting.
void install(std::shared_ptr<TweakHost> host);
std::shared_ptr<TweakHost> host();

inline constexpr double quitWaitSeconds = 0.5;
inline constexpr double returnCheckSeconds = 0.25;
inline constexpr int returnChecks = 12;

// The stored value of the setting's key, read from the file now.
std::optional<platform::PropertyValue> read(const TweakSetting& setting);
// Every setting reads back as its on-value; the settings after the first mismatch are not read.
bool isOn(const Tweak& tweak);
// Numbers by their Boolean reading, "1/true/yes" and "0/false/no" in any case; else `fallback`.
bool readBool(std::string_view key, std::string_view domain, bool fallback);

// Quits the tweak's program, writes (on) or removes (off) its settings, notes "<id> applied" or
// "<id> reverted", and brings the program back.
void set(const Tweak& tweak, bool on, std::function<void(TweakOutcome)> done);
void toggle(const Tweak& tweak, std::function<void(TweakOutcome)> done);
// Writes every tweak's on-values, quitting and reopening each target once; `done` gets how many
// tweaks were written completely and whether every write and relaunch went through.
void applyAll(const std::vector<Tweak>& tweaks, std::function<void(std::size_t written, bool allDone)> done);
void restart(RestartTarget target, std::function<void(RelaunchOutcome)> done);
// Whether a program that plays the target's part runs here.
bool isRunning(RestartTarget target);

}  // namespace Tweaks

}  // namespace pellory
