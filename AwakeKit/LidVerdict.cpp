#include "AwakeKit/LidVerdict.h"

#include <array>
#include <ctime>

#include <fmt/format.h>

namespace pellory {

namespace {

std::tm localDay(platform::WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

bool sameDay(const std::tm& a, const std::tm& b) { return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday; }

// logind's lid setting that applies to `source` now, with its value (logind's default where it
// leaves one unset): a connected display makes the computer docked, whatever the source.
std::pair<std::string, std::string> lidSetting(PowerSource source, const LidConditions& conditions) {
    const auto& settings = conditions.lidSwitch;
    if (conditions.hasExternalDisplay())
        return {"HandleLidSwitchDocked", settings.whenDocked.empty() ? "ignore" : settings.whenDocked};
    if (source == PowerSource::powerAdapter)
        return {"HandleLidSwitchExternalPower",
                settings.onExternalPower.empty() ? settings.onBattery : settings.onExternalPower};
    return {"HandleLidSwitch", settings.onBattery};
}

bool leavesTheLidAlone(const std::string& action) { return action == "ignore" || action == "lock"; }

std::string whatClosingDoes(const std::string& action) {
    if (action == "poweroff" || action == "halt") return "powers off";
    if (action == "reboot" || action == "kexec") return "restarts";
    if (action == "suspend" || action == "hibernate" || action == "hybrid-sleep" ||
        action == "suspend-then-hibernate" || action == "sleep")
        return "sleeps";
    return "acts on";
}

}  // namespace

LidVerdict::LidVerdict(PowerSource source, const std::optional<LidObservation>& observation,
                       const LidConditions& conditions, platform::WallTime now) {
    std::string sourceName = displayName(source);
    sourceName[0] = 'o';  // "on power adapter", "on battery"
    if (observation) {
        const bool slept = observation->outcome == LidOutcome::slept;
        summary = slept ? "Goes to sleep" : "Keeps running";
        detail = "Seen " + describe(observation->date, now) + ": the lid was closed " + sourceName +
                 (slept ? " and this computer went to sleep." : " and this computer kept running.");
        isObserved = true;
        return;
    }
    const auto [setting, action] = lidSetting(source, conditions);
    const bool docked = conditions.hasExternalDisplay();
    const std::string closeOnce = source == PowerSource::powerAdapter ? "on the adapter" : "unplugged";
    if (!conditions.areLidSettingsKnown()) {
        summary = "Unknown";
        detail = "logind's lid settings could not be read, so what closing the lid does " + sourceName +
                 " is not known. Close the lid once " + closeOnce + " and this will say what actually happened.";
        return;
    }
    if (leavesTheLidAlone(action)) {
        summary = "Expect it to keep running";
        detail = (docked ? "A display is connected, and logind then leaves the lid alone"
                         : "logind leaves the lid alone " + sourceName) +
                 " (" + setting + " is “" + action + "”). Close the lid once " + closeOnce +
                 " and this will say what actually happened.";
        return;
    }
    summary = docked ? "Expect it to sleep" : "Not set up for it";
    detail = "Closing the lid " + whatClosingDoes(action) + " this computer" +
             (docked ? " even with a display connected" : "") + " (" + setting + " is “" + action + "”).";
    if (!docked)
        detail += " Running with it shut needs an external display, or " + setting +
                  " set to “ignore” in /etc/systemd/logind.conf.";
}

std::vector<ClamshellRequirement> clamshellRequirements(const LidConditions& conditions) {
    const auto& settings = conditions.lidSwitch;
    const bool known = conditions.areLidSettingsKnown();
    const auto setting = [&](std::string title, std::string name, const std::string& key, const std::string& value) {
        if (!known) return ClamshellRequirement{std::move(title), std::move(name), false, key + " could not be read"};
        return ClamshellRequirement{std::move(title), std::move(name), leavesTheLidAlone(value),
                                    key + " is “" + value + "”"};
    };
    std::vector<ClamshellRequirement> rows{
        setting("Lid on battery", "lid-battery", "HandleLidSwitch", settings.onBattery),
        setting("Lid on power adapter", "lid-adapter", "HandleLidSwitchExternalPower",
                settings.onExternalPower.empty() ? settings.onBattery : settings.onExternalPower),
        setting("Lid with a display connected", "lid-docked", "HandleLidSwitchDocked",
                settings.whenDocked.empty() ? "ignore" : settings.whenDocked),
    };
    rows.push_back({"External display", "display", conditions.hasExternalDisplay(),
                    conditions.hasExternalDisplay() ? std::to_string(conditions.externalDisplays) + " connected"
                                                    : "None connected"});
    if (!conditions.isPowerSourceKnown)
        rows.push_back({"Power adapter", "adapter", false, "Unknown"});
    else
        rows.push_back({"Power adapter", "adapter", conditions.isOnPowerAdapter,
                        conditions.isOnPowerAdapter ? "Plugged in" : "On battery"});
    return rows;
}

std::string LidVerdict::describe(platform::WallTime date, platform::WallTime now) {
    const std::tm day = localDay(date);
    if (sameDay(day, localDay(now))) return "today";
    if (sameDay(day, localDay(now - std::chrono::hours(24)))) return "yesterday";
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return fmt::format("on {} {}, {}", months[static_cast<std::size_t>(day.tm_mon) % 12], day.tm_mday,
                       day.tm_year + 1900);
}

}  // namespace pellory
