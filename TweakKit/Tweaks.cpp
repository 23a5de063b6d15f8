#include "TweakKit/Tweaks.h"

#include <algorithm>
#include <utility>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/desktop/DesktopConfig.h"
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

// Why none of the programs that read the tweak's GSettings keys runs in this session, or nothing.
// Only GNOME is told which program that is: any other desktop gets its own reason.
std::optional<std::string> unreadReason(const Tweak& tweak, const platform::RunningDesktop& desktop) {
    const auto& readers = tweak.readers;
    if (readers.desktops.empty()) return std::nullopt;
    if (std::find(readers.desktops.begin(), readers.desktops.end(), desktop.kind) != readers.desktops.end())
        return std::nullopt;
    if (readers.anyX11Session && !desktop.wayland) return std::nullopt;
    return Tweaks::desktopReason(tweak, desktop);
}

std::string cannotSwitchOffReason(const Tweak& tweak) {
    return tweak.title + " is the desktop's default, and this desktop has no value that turns it off.";
}

// What the program does with what its store holds for the key (nothing: its own default).
bool effectiveValue(const TweakConfigSetting& setting, const std::optional<std::string>& held) {
    return held ? platform::isTrueConfigValue(*held) : setting.absentValue;
}

std::string stillReadingReason(const platform::RunningDesktop& desktop) {
    return "Pellory is still reading " + desktop.name + "'s settings.";
}

// The keys of every tweak on this desktop, each once.
std::vector<platform::DesktopConfigKey> configKeysOn(platform::DesktopKind desktop) {
    std::vector<platform::DesktopConfigKey> keys;
    for (const auto& tweak : Tweaks::all())
        for (const auto& setting : Tweaks::configSettings(tweak, desktop))
            if (std::find(keys.begin(), keys.end(), setting.key) == keys.end()) keys.push_back(setting.key);
    return keys;
}

// Reads the keys through the desktop's tool; a store that fails is read no further.
TweakConfigReading readConfig(const std::vector<platform::DesktopConfigKey>& keys) {
    TweakConfigReading reading;
    auto config = platform::desktopConfig();
    for (const auto& key : keys) {
        if (reading.failures.contains(key.store)) continue;
        auto held = config->read(key);
        if (held)
            reading.values[key] = *held;
        else
            reading.failures[key.store] = held.error().description();
    }
    return reading;
}

}  // namespace

void TweakHost::note(const std::string& message) const {
    if (log_) log_->note(tweakLogCategory, message);
}

void TweakHost::remember(const TweakConfigReading& reading) {
    if (!configReading_) configReading_.emplace();
    for (const auto& [key, value] : reading.values) {
        configReading_->values[key] = value;
        configReading_->failures.erase(key.store);
    }
    for (const auto& [store, why] : reading.failures) configReading_->failures[store] = why;
}

void TweakHost::keepPriors(const TweakConfigValues& priors, bool on) {
    for (const auto& [key, value] : priors) priors_.try_emplace(key, Prior{value, on});
}

TweakConfigValues TweakHost::priorsUndoneBy(const std::vector<platform::DesktopConfigKey>& keys, bool on) const {
    TweakConfigValues undone;
    for (const auto& key : keys)
        if (auto found = priors_.find(key); found != priors_.end() && found->second.on != on)
            undone[key] = found->second.value;
    return undone;
}

void TweakHost::forgetPriors(const TweakConfigValues& restored) {
    for (const auto& [key, value] : restored) priors_.erase(key);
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

bool usesDesktopStores() { return !configKeysOn(platform::runningDesktop().kind).empty(); }

void read(platform::Answers& answers, std::function<void()> done) {
    const auto keys = configKeysOn(platform::runningDesktop().kind);
    answers.ask([keys] { return readConfig(keys); },
                [done = std::move(done)](const TweakConfigReading& reading) {
                    host()->remember(reading);
                    if (done) done();
                });
}

std::optional<std::string> unavailableReason(const Tweak& tweak) {
    const auto desktop = platform::runningDesktop();
    if (const auto config = configSettings(tweak, desktop.kind); !config.empty()) {
        const auto& reading = host()->configReading();
        if (!reading) return stillReadingReason(desktop);
        for (const auto& setting : config)
            if (auto failed = reading->failures.find(setting.key.store); failed != reading->failures.end())
                return failed->second;
        return std::nullopt;
    }
    if (tweak.settings.empty()) return desktopReason(tweak, desktop);
    if (auto unread = unreadReason(tweak, desktop)) return unread;
    auto settings = platform::desktopSettings();
    if (auto missing = settings->storeUnavailableReason()) return missing;
    for (const auto& setting : tweak.settings)
        if (settings->hasKey(setting.schema, setting.key)) return std::nullopt;
    return desktopReason(tweak, desktop);
}

bool isOn(const Tweak& tweak) {
    const auto desktop = platform::runningDesktop();
    bool anyKnown = false;
    if (const auto config = configSettings(tweak, desktop.kind); !config.empty()) {
        const auto& reading = host()->configReading();
        if (!reading) return false;
        for (const auto& setting : config) {
            if (reading->failures.contains(setting.key.store)) return false;
            const auto held = reading->values.find(setting.key);
            if (effectiveValue(setting, held == reading->values.end() ? std::nullopt : held->second) != setting.onValue)
                return false;
            anyKnown = true;
        }
    }
    // A key no running program reads turns nothing on, whatever it holds.
    if (unreadReason(tweak, desktop)) return anyKnown;
    auto settings = platform::desktopSettings();
    for (const auto& setting : tweak.settings) {
        const auto value = settings->value(setting.schema, setting.key);
        if (!value) continue;
        anyKnown = true;
        if (*value != setting.onValue) return false;
    }
    return anyKnown;
}

bool isOnByDefault(const Tweak& tweak) {
    if (!isOn(tweak)) return false;
    const auto desktop = platform::runningDesktop();
    if (const auto& reading = host()->configReading())
        for (const auto& setting : configSettings(tweak, desktop.kind))
            if (auto held = reading->values.find(setting.key); held != reading->values.end() && held->second)
                return false;
    if (unreadReason(tweak, desktop)) return true;
    auto settings = platform::desktopSettings();
    for (const auto& setting : tweak.settings)
        if (settings->isSet(setting.schema, setting.key)) return false;
    return true;
}

bool isApplied(const Tweak& tweak) { return isOn(tweak) && !isOnByDefault(tweak); }

bool canSwitchOff(const Tweak& tweak) {
    // KDE's and Xfce's keys are booleans: off always has a value.
    if (unreadReason(tweak, platform::runningDesktop())) return true;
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
    const auto desktop = platform::runningDesktop();
    auto settings = platform::desktopSettings();
    // Where GTK's keys ride along with a desktop's own, a missing GSettings store only skips them.
    const bool gsettingsHere = !unreadReason(tweak, desktop) && !settings->storeUnavailableReason();
    for (const auto& setting : tweak.settings) {
        if (!gsettingsHere || !settings->hasKey(setting.schema, setting.key)) continue;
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
    if (configSettings(tweak, desktop.kind).empty()) current->note(tweak.id + (on ? " applied" : " reverted"));
    return {};
}

TweakOutcome toggle(const Tweak& tweak) { return set(tweak, !isOn(tweak)); }

TweakOutcome confirm(const Tweak& tweak, bool on) {
    auto settings = platform::desktopSettings();
    bool kept = true;
    bool anyInstalled = false;
    if (!unreadReason(tweak, platform::runningDesktop()) && !settings->storeUnavailableReason())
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

CompletedTweak complete(const Tweak& tweak, bool on, const platform::RunningDesktop& desktop,
                        const TweakConfigValues& restoring) {
    const auto config = configSettings(tweak, desktop.kind);
    CompletedTweak result;
    if (!config.empty()) {
        auto store = platform::desktopConfig();
        std::vector<platform::DesktopConfigKey> written, keys;
        std::map<platform::DesktopConfigKey, bool> expected;
        for (const auto& setting : config) {
            keys.push_back(setting.key);
            auto before = store->read(setting.key);
            if (!before) {
                result.outcome = {false, before.error().description()};
                break;
            }
            std::expected<void, platform::DesktopConfigError> changed;
            if (auto prior = restoring.find(setting.key); prior != restoring.end()) {
                expected[setting.key] = effectiveValue(setting, prior->second);
                if (*before == prior->second) continue;
                changed = prior->second ? store->write(setting.key, platform::isTrueConfigValue(*prior->second))
                                        : store->remove(setting.key);
            } else {
                const bool wanted = on ? setting.onValue : !setting.onValue;
                expected[setting.key] = wanted;
                result.replaced[setting.key] = *before;
                if (effectiveValue(setting, *before) == wanted) continue;
                changed =
                    wanted == setting.absentValue ? store->remove(setting.key) : store->write(setting.key, wanted);
            }
            if (!changed) {
                result.outcome = {false, changed.error().description()};
                break;
            }
            written.push_back(setting.key);
        }
        if (!written.empty()) store->announce(written);
        result.reading = readConfig(keys);
        if (!result.outcome.written) return result;
        for (const auto& setting : config) {
            if (auto failed = result.reading.failures.find(setting.key.store);
                failed != result.reading.failures.end()) {
                result.outcome = {false, failed->second};
                return result;
            }
            if (effectiveValue(setting, result.reading.values[setting.key]) != expected[setting.key]) {
                result.outcome = {false, desktop.name + " did not keep the change, so " + tweak.title +
                                             (on ? " is still off." : " is still on.")};
                return result;
            }
        }
    }
    result.outcome = confirm(tweak, on);
    return result;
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
    const auto desktop = platform::runningDesktop();
    std::vector<platform::DesktopConfigKey> keys;
    for (const auto& setting : configSettings(tweak, desktop.kind)) keys.push_back(setting.key);
    auto restoring = host()->priorsUndoneBy(keys, on);
    answers.write([tweak, on, desktop, restoring] { return complete(tweak, on, desktop, restoring); },
                  [tweak, on, restoring, ownKeys = !keys.empty(), done = std::move(done)](CompletedTweak completed) {
                      auto current = host();
                      current->remember(completed.reading);
                      current->keepPriors(completed.replaced, on);
                      if (completed.outcome.written) current->forgetPriors(restoring);
                      if (!completed.outcome.written)
                          current->note(tweak.id +
                                        (on ? " was not kept by the settings store: "
                                            : " was not reverted by the settings store: ") +
                                        completed.outcome.why.value_or(""));
                      else if (ownKeys)
                          current->note(tweak.id + (on ? " applied" : " reverted"));
                      done(std::move(completed.outcome));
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
