#pragma once
// Reading, switching and applying tweaks in the desktop's own settings (platform::desktopSettings,
// GSettings on Linux). The programs that own the keys apply a change as soon as it is written, so
// no program is ever quit or restarted. A switch reads the keys afresh every time, so it shows
// what is set now, whoever set it. A tweak whose keys are none of them installed here, or that
// has no keys on this desktop, is unavailable and says why. Writes do not wait for the store.
// Main thread only.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "TweakKit/Tweak.h"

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

// Why the tweak cannot be switched here, or nothing when it can.
std::optional<std::string> unavailableReason(const Tweak& tweak);
inline bool isAvailable(const Tweak& tweak) { return !unavailableReason(tweak); }
// Every installed key holds its on-value; false for an unavailable tweak.
bool isOn(const Tweak& tweak);

// Sets every installed key to its on-value (on) or back to its default (off), and notes "<id>
// applied" or "<id> reverted". A key refused (locked, or of another type here) makes the outcome
// a failure that says why; the keys before it stay written.
TweakOutcome set(const Tweak& tweak, bool on);
TweakOutcome toggle(const Tweak& tweak);

struct AppliedTweaks {
    std::size_t written = 0;  // tweaks written completely
    bool allDone = true;      // false when one was unavailable here or refused
    friend bool operator==(const AppliedTweaks&, const AppliedTweaks&) = default;
};
// Switches every tweak on; an unavailable one is skipped and counted as not written.
AppliedTweaks applyAll(const std::vector<Tweak>& tweaks);

}  // namespace Tweaks

}  // namespace pellory
