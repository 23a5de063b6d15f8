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

// logind's lid setting that applies to `source` now, with its value (logind's default when it
// could not be read): a connected display makes the computer docked, whatever the source.
std::pair<std::string, std::string> lidSetting(PowerSource source, const LidConditions& conditions) {
    const auto& settings = conditions.lidSwitch;
    const std::string onBattery = settings.onBattery.empty() ? "suspend" : settings.onBattery;
    if (conditions.hasExternalDisplay())
        return {"HandleLidSwitchDocked", settings.whenDocked.empty() ? "ignore" : settings.whenDocked};
    if (source == PowerSource::powerAdapter)
        return {"HandleLidSwitchExternalPower",
                settings.onExternalPower.empty() ? onBattery : settings.onExternalPower};
    return {"HandleLidSwitch", onBattery};
}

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
    if (action == "ignore" || action == "lock") {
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
