#include "TweakKit/Tweaks.h"

#include <algorithm>
#include <utility>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/desktop/DesktopSettings.h"
#include "PlatformKit/desktop/RunningDesktop.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/WorkQueue.h"

namespace pellory {

namespace {

constexpr std::string_view tweakLogCategory = "tweak";

std::shared_ptr<TweakHost>& installedTweakHost() {
    static std::shared_ptr<TweakHost> host;
    return host;
}

// The value that switches a key the other way, where the key is a switch.
std::optional<std::string> oppositeOf(const std::string& value) {
    if (value == "true") return "false";
    if (value == "false") return "true";
    return std::nullopt;
}

bool defaultIsOn(platform::DesktopSettings& settings, const TweakSetting& setting) {
    return settings.defaultValue(setting.schema, setting.key) == setting.onValue;
}

// Why none of the programs that read the tweak's keys runs in this session, or nothing.
std::optional<std::string> unreadReason(const Tweak& tweak, const platform::RunningDesktop& desktop) {
    const auto& readers = tweak.readers;
    if (readers.desktops.empty()) return std::nullopt;
    if (std::find(readers.desktops.begin(), readers.desktops.end(), desktop.kind) != readers.desktops.end())
        return std::nullopt;
    if (readers.anyX11Session && !desktop.wayland) return std::nullopt;
    std::string why = "Only " + readers.programs + " reads this";
    // Every reader desktop is GNOME in this catalogue; the sentence says so only where it must.
    if (readers.anyX11Session) why += ", and outside GNOME it works only on X11";
    if (desktop.name.empty())
        return why + (readers.anyX11Session ? "; this session is a Wayland session of another desktop."
                                            : "; this session does not run GNOME.");
    return why + "; this session runs " + desktop.name + (readers.anyX11Session ? " on Wayland." : ".");
}

std::string cannotSwitchOffReason(const Tweak& tweak) {
    return tweak.title + " is the desktop's default, and this desktop has no value that turns it off.";
}

}  // namespace

void TweakHost::note(const std::string& message) const {
    if (log_) log_->note(tweakLogCategory, message);
}

namespace Tweaks {

void install(std::shared_ptr<TweakHost> host) {
    if (auto& slot = installedTweakHost(); slot && slot != host) slot->detachLog();
    installedTweakHost() = std::move(host);
}

std::shared_ptr<TweakHost> host() {
    auto& slot = installedTweakHost();
    if (!slot) slot = std::make_shared<TweakHost>(nullptr);
    return slot;
}

std::optional<std::string> unavailableReason(const Tweak& tweak) {
    if (tweak.settings.empty()) return tweak.unavailableReason;
    if (auto unread = unreadReason(tweak, platform::runningDesktop())) return unread;
    auto settings = platform::desktopSettings();
    if (auto missing = settings->storeUnavailableReason()) return missing;
    for (const auto& setting : tweak.settings)
        if (settings->hasKey(setting.schema, setting.key)) return std::nullopt;
    return tweak.unavailableReason;
}

bool isOn(const Tweak& tweak) {
    // A key no running program reads turns nothing on, whatever it holds.
    if (unreadReason(tweak, platform::runningDesktop())) return false;
    auto settings = platform::desktopSettings();
    bool anyInstalled = false;
    for (const auto& setting : tweak.settings) {
        const auto value = settings->value(setting.schema, setting.key);
        if (!value) continue;
        anyInstalled = true;
        if (*value != setting.onValue) return false;
    }
    return anyInstalled;
}

bool isOnByDefault(const Tweak& tweak) {
    if (!isOn(tweak)) return false;
    auto settings = platform::desktopSettings();
    for (const auto& setting : tweak.settings)
        if (settings->isSet(setting.schema, setting.key)) return false;
    return true;
}

bool isApplied(const Tweak& tweak) { return isOn(tweak) && !isOnByDefault(tweak); }

bool canSwitchOff(const Tweak& tweak) {
    auto settings = platform::desktopSettings();
    for (const auto& setting : tweak.settings)
        if (settings->hasKey(setting.schema, setting.key) && defaultIsOn(*settings, setting) &&
            !oppositeOf(setting.onValue))
            return false;
    return true;
}

TweakOutcome set(const Tweak& tweak, bool on) {
    auto current = host();
    if (auto reason = unavailableReason(tweak)) {
        current->note(tweak.id + " is unavailable here: " + *reason);
        return {false, *reason};
    }
    if (!on && !canSwitchOff(tweak)) {
        const auto why = cannotSwitchOffReason(tweak);
        current->note(tweak.id + " could not be reverted: " + why);
        return {false, why};
    }
    auto settings = platform::desktopSettings();
    for (const auto& setting : tweak.settings) {
        if (!settings->hasKey(setting.schema, setting.key)) continue;
        const auto opposite = oppositeOf(setting.onValue);
        auto result = on ? settings->set(setting.schema, setting.key, setting.onValue)
                      : defaultIsOn(*settings, setting) && opposite
                          ? settings->set(setting.schema, setting.key, *opposite)
                          : settings->reset(setting.schema, setting.key);
        if (!result) {
            const auto why = result.error().description();
            current->note(tweak.id + (on ? " could not be applied: " : " could not be reverted: ") + why);
            return {false, why};
        }
    }
    current->note(tweak.id + (on ? " applied" : " reverted"));
    return {};
}

TweakOutcome toggle(const Tweak& tweak) { return set(tweak, !isOn(tweak)); }

TweakOutcome confirm(const Tweak& tweak, bool on) {
    auto settings = platform::desktopSettings();
    bool kept = true;
    bool anyInstalled = false;
    for (const auto& setting : tweak.settings) {
        const auto stored = settings->storedValue(setting.schema, setting.key);
        if (!stored) continue;
        anyInstalled = true;
        if ((*stored == setting.onValue) != on) kept = false;
    }
    if (!anyInstalled || kept) return {};
    const std::string why = "The desktop's settings store did not keep the change, so " + tweak.title +
                            (on ? " is still off." : " is still on.");
    return {false, why};
}

const std::shared_ptr<platform::WorkQueue>& queue() {
    // Never destroyed: a confirmation still waiting at exit is not cut short.
    static auto* queue = new std::shared_ptr<platform::WorkQueue>(
        std::make_shared<platform::WorkQueue>("com.veskor.pellory.tweaks", platform::Qos::userInitiated));
    return *queue;
}

void setAndConfirm(platform::Answers& answers, const Tweak& tweak, bool on, std::function<void(TweakOutcome)> done) {
    auto written = set(tweak, on);
    if (!written.written) {
        done(std::move(written));
        return;
    }
    answers.write([tweak, on] { return confirm(tweak, on); },
                  [id = tweak.id, on, done = std::move(done)](TweakOutcome outcome) {
                      if (!outcome.written)
                          host()->note(id + (on ? " was not kept by the settings store"
                                                : " was not reverted by the settings store"));
                      done(std::move(outcome));
                  });
}

AppliedTweaks applyAll(const std::vector<Tweak>& tweaks) {
    AppliedTweaks result;
    for (const auto& tweak : tweaks) {
        if (set(tweak, true).written)
            ++result.written;
        else
            result.allDone = false;
    }
    return result;
}

}  // namespace Tweaks

}  // namespace pellory
