#include "TweakKit/Tweaks.h"

#include <utility>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/desktop/DesktopSettings.h"

namespace pellory {

namespace {

constexpr std::string_view tweakLogCategory = "tweak";

std::shared_ptr<TweakHost>& installedTweakHost() {
    static std::shared_ptr<TweakHost> host;
    return host;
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
    auto settings = platform::desktopSettings();
    for (const auto& setting : tweak.settings)
        if (settings->hasKey(setting.schema, setting.key)) return std::nullopt;
    return tweak.unavailableReason;
}

bool isOn(const Tweak& tweak) {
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

TweakOutcome set(const Tweak& tweak, bool on) {
    auto current = host();
    if (auto reason = unavailableReason(tweak)) {
        current->note(tweak.id + " is unavailable here: " + *reason);
        return {false, *reason};
    }
    auto settings = platform::desktopSettings();
    for (const auto& setting : tweak.settings) {
        if (!settings->hasKey(setting.schema, setting.key)) continue;
        auto result = on ? settings->set(setting.schema, setting.key, setting.onValue)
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
