#pragma once
// Reading, switching and applying tweaks in the desktop's own settings (platform::desktopSettings,
// GSettings on Linux). The programs that own the keys apply a change as soon as it is written, so
// no program is ever quit or restarted. A switch reads the keys afresh every time, so it shows
// what is set now, whoever set it. A tweak whose keys no program of the running desktop reads
// (platform::runningDesktop), whose keys are none of them installed here, or that has no keys on
// this desktop, is unavailable and says why, as is every tweak where the desktop keeps no
// settings store; it is never on. A write is done only once the store has it: `setAndConfirm` waits for
// the store on the tweaks' queue and reads the keys back as another program would. A tweak on
// only because the desktop's default is its on-value is on by default, not applied. Main thread
// only, but for `confirm`.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TweakKit/Tweak.h"

namespace pellory::platform {
class Answers;
class WorkQueue;
}  // namespace pellory::platform

namespace pellory {

class DiagnosticLog;

struct TweakOutcome {
    bool written = true;             // every installed key was set, or put back, as asked
    std::optional<std::string> why;  // the sentence that says what stopped it
    bool isDone() const { return written; }
    friend bool operator==(const TweakOutcome&, const TweakOutcome&) = default;
};

// Where the operations note what they did.
class TweakHost {
public:
    explicit TweakHost(DiagnosticLog* log) : log_(log) {}

    void note(const std::string& message) const;
    // Stops noting (the log may be going away).
    void detachLog() { log_ = nullptr; }

private:
    DiagnosticLog* log_;
};

namespace Tweaks {

// The host every operation uses; until one is installed, one that notes nothing. The host
// replaced stops noting.
void install(std::shared_ptr<TweakHost> host);
std::shared_ptr<TweakHost> host();

// Why the tweak cannot be switched here, or nothing when it can: first a desktop with no setting
// for it, then one whose programs that read the keys do not run, then no settings store, then
// none of its keys installed.
std::optional<std::string> unavailableReason(const Tweak& tweak);
inline bool isAvailable(const Tweak& tweak) { return !unavailableReason(tweak); }
// Every installed key holds its on-value; false for an unavailable tweak.
bool isOn(const Tweak& tweak);
// On, with no installed key set by anyone: the desktop's defaults are the tweak.
bool isOnByDefault(const Tweak& tweak);
// On, and not only by default: what a backup counts.
bool isApplied(const Tweak& tweak);
// Off can be written: every installed key whose default is its on-value has an opposite value
// (a switch key), since putting it back to its default would leave the tweak on.
bool canSwitchOff(const Tweak& tweak);

// Sets every installed key to its on-value (on) or, off, back to its default, or to the opposite
// value where the default is the on-value; notes "<id> applied" or "<id> reverted". A key refused
// (locked, or of another type here) makes the outcome a failure that says why; the keys before it
// stay written. The store may still refuse what was written: see setAndConfirm.
TweakOutcome set(const Tweak& tweak, bool on);
TweakOutcome toggle(const Tweak& tweak);

// Waits for the settings store and reads every installed key back through a fresh client:
// a failure that says so when the store did not keep what `set(tweak, on)` wrote. Blocks.
TweakOutcome confirm(const Tweak& tweak, bool on);
// The queue the confirmations wait on.
const std::shared_ptr<platform::WorkQueue>& queue();
// `set`, then `confirm` as a write asked through `answers` (on `queue()`); `done` gets the outcome
// on the main queue while the owner of `answers` lives (at once when the write was refused).
void setAndConfirm(platform::Answers& answers, const Tweak& tweak, bool on, std::function<void(TweakOutcome)> done);

struct AppliedTweaks {
    std::size_t written = 0;  // tweaks written completely
    bool allDone = true;      // false when one was unavailable here or refused
    friend bool operator==(const AppliedTweaks&, const AppliedTweaks&) = default;
};
// Switches every tweak on; an unavailable one is skipped and counted as not written.
AppliedTweaks applyAll(const std::vector<Tweak>& tweaks);

}  // namespace Tweaks

}  // namespace pellory
