#pragma once
// Reading, switching and applying tweaks in the desktop's own settings: GSettings
// (platform::desktopSettings) for GNOME's and GTK's programs, KDE Plasma's configuration and
// Xfce's xfconf (platform::desktopConfig) for theirs. The programs that own the keys apply a
// change as soon as it is written (KDE's are told, as its own settings tell them), so no program
// is ever quit or restarted. A switch reads GSettings afresh every time; KDE's and Xfce's stores
// are read through their tools off the main thread (`read`), and the switch shows the last
// reading. A tweak whose keys no program of the running desktop reads
// (platform::runningDesktop), whose keys are none of them installed here, or that has no keys on
// this desktop, is unavailable and says why, naming this desktop, as is every tweak where the
// desktop keeps no settings store; it is never on. A write is done only once the store has it:
// `setAndConfirm` writes KDE's and Xfce's keys and waits for GSettings' store on the tweaks'
// queue, and reads the keys back as another program would. A tweak on only because the
// desktop's default is its on-value is on by default, not applied. Main thread only, but for
// `complete` and `confirm`.
#include <cstddef>
#include <functional>
#include <map>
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

// What KDE's or Xfce's stores held when last read: each key's value (nothing: absent), and for a
// store that could not be read, why.
using TweakConfigValues = std::map<platform::DesktopConfigKey, std::optional<std::string>>;
struct TweakConfigReading {
    TweakConfigValues values;
    std::map<platform::DesktopConfigStore, std::string> failures;
    friend bool operator==(const TweakConfigReading&, const TweakConfigReading&) = default;
};

// Where the operations note what they did, and the last reading of KDE's and Xfce's stores.
class TweakHost {
public:
    explicit TweakHost(DiagnosticLog* log) : log_(log) {}

    void note(const std::string& message) const;
    // Stops noting (the log may be going away).
    void detachLog() { log_ = nullptr; }

    // Main thread. Nothing until the stores were first read.
    const std::optional<TweakConfigReading>& configReading() const { return configReading_; }
    // A newer reading of some keys (a store's failure replaces what it said before).
    void remember(const TweakConfigReading& reading);

    // What KDE's or Xfce's keys held before a switch turned them `on` (or off), kept while the
    // program runs so that switching back puts exactly that back. A key keeps its first record.
    void keepPriors(const TweakConfigValues& priors, bool on);
    // The records of these keys that switching `on` undoes: those made switching the other way.
    TweakConfigValues priorsUndoneBy(const std::vector<platform::DesktopConfigKey>& keys, bool on) const;
    void forgetPriors(const TweakConfigValues& restored);

private:
    struct Prior {
        std::optional<std::string> value;
        bool on = false;
    };
    DiagnosticLog* log_;
    std::optional<TweakConfigReading> configReading_;
    std::map<platform::DesktopConfigKey, Prior> priors_;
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

// Whether any tweak uses KDE's or Xfce's own store on this desktop, which only `read` reads.
bool usesDesktopStores();
// Reads every KDE or Xfce key the tweaks use on this desktop, on `queue()` through `answers`, and
// keeps the reading in the host; `done` runs on the main queue once it is kept.
void read(platform::Answers& answers, std::function<void()> done = {});

// The main thread's part of a change: checks that it can be made, then sets every installed
// GSettings key to its on-value (on) or, off, back to its default, or to the opposite value where
// the default is the on-value. A key refused (locked, or of another type here) makes the outcome a
// failure that says why; the keys before it stay written. KDE's and Xfce's keys are written by
// `complete`, off the main thread; without them this notes "<id> applied" or "<id> reverted".
TweakOutcome set(const Tweak& tweak, bool on);
TweakOutcome toggle(const Tweak& tweak);

// Waits for the settings store and reads every installed key back through a fresh client:
// a failure that says so when the store did not keep what `set(tweak, on)` wrote. Blocks.
TweakOutcome confirm(const Tweak& tweak, bool on);

// The rest of a change that `set` began, off the main thread: on `desktop`, each of KDE's or
// Xfce's keys in `restoring` gets that back (absent: removed), and every other one is written
// where it does not hold the value wanted yet (removed where that is its program's own default),
// the desktop is told, and every key is read back through the desktop's own tool, then
// GSettings' through `confirm`. Blocks.
struct CompletedTweak {
    TweakOutcome outcome;
    TweakConfigReading reading;  // the keys as read back
    TweakConfigValues replaced;  // what the keys not restored held before
};
CompletedTweak complete(const Tweak& tweak, bool on, const platform::RunningDesktop& desktop,
                        const TweakConfigValues& restoring = {});

// The queue the confirmations wait on.
const std::shared_ptr<platform::WorkQueue>& queue();
// `set`, then `complete` as a write asked through `answers` (on `queue()`); `done` gets the
// outcome on the main queue while the owner of `answers` lives (at once when the change was refused).
void setAndConfirm(platform::Answers& answers, const Tweak& tweak, bool on, std::function<void(TweakOutcome)> done);

struct AppliedTweaks {
    std::size_t written = 0;  // tweaks whose main-thread part was written completely
    bool allDone = true;      // false when one was unavailable here or refused
    friend bool operator==(const AppliedTweaks&, const AppliedTweaks&) = default;
};
// `set` on for every tweak; an unavailable one is skipped and counted as not written. Each
// written one still needs its `complete`.
AppliedTweaks applyAll(const std::vector<Tweak>& tweaks);

}  // namespace Tweaks

}  // namespace pellory
