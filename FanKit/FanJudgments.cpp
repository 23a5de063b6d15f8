#include "FanKit/FanJudgments.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "fanshared/FanHelperIdentity.h"
#include "fanshared/FanKeys.h"

namespace pellory::FanJudgments {
namespace {

using Kind = State::Kind;
using Status = FanHelperReply::Status;

constexpr std::string_view stepNames[] = {"helper bundle", "fans",       "install", "approval", "helper identity",
                                          "reinstall",     "connection", "request", "call",     "helper",
                                          "interruption"};

bool isSafeHold(const Status& status) { return status.safeHold || status.state == Status::State::safeHold; }

bool hasManualFan(const Status& status) {
    return std::ranges::any_of(status.fans, [](const FanReading& fan) { return fan.mode == 1; });
}

std::string reasonText(std::optional<FanReason> reason) {
    return reason ? std::string(rawValue(*reason)) : std::string("none given");
}

std::string clockTime(platform::WallTime at) {
    const auto since = at.time_since_epoch();
    const auto secondsSince = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - secondsSince).count();
    const std::time_t seconds = secondsSince.count();
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, millis);
}

std::optional<std::vector<long long>> numbers(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::vector<long long> out;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('.', start);
        auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // One sign at most: "+" is skipped here, "-" is read with the number.
        if (piece.starts_with('+')) {
            piece.remove_prefix(1);
            if (piece.starts_with('-')) return std::nullopt;
        }
        long long value = 0;
        const auto [ptr, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error != std::errc{} || ptr != piece.data() + piece.size()) return std::nullopt;
        out.push_back(value);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string_view rawValue(RefusalStep step) { return stepNames[static_cast<std::size_t>(step)]; }

std::optional<RefusalStep> refusalStep(std::string_view rawValue) {
    for (auto step : allRefusalSteps)
        if (FanJudgments::rawValue(step) == rawValue) return step;
    return std::nullopt;
}

std::string_view title(const State& state) {
    switch (state.kind) {
    case Kind::unavailable: return "Unavailable";
    case Kind::needsReinstall: return "Needs reinstalling";
    case Kind::onlyInInstalledApp: return "Not in this copy";
    case Kind::notInstalled: return "Not installed";
    case Kind::needsApproval: return state.text.empty() ? "Waiting for approval" : "Stopped";
    case Kind::ready: return "Ready";
    case Kind::starting: return "Starting\u2026";
    case Kind::boosting: return "Boosting";
    case Kind::unsupportedNeedsFtst: return "Not supported on this computer yet";
    case Kind::anotherAppControls: return "Another app controls the fans";
    case Kind::pelloryHoldsFans: return "Pellory still has the fans";
    case Kind::safeHold: return "Holding the fans safe";
    }
    return {};
}

std::string_view shortTitle(const State& state) {
    switch (state.kind) {
    case Kind::needsApproval: return state.text.empty() ? "Needs approval" : "Stopped";
    case Kind::unsupportedNeedsFtst: return "Not supported here";
    default: return title(state);
    }
}

std::string activityTitle(const State& state, FanPreset preset, bool spinningUp, bool requesting) {
    const std::string p(pellory::shortTitle(preset));
    if (preset == FanPreset::automatic) {
        if (state.kind == Kind::notInstalled || state.kind == Kind::ready || state.kind == Kind::starting)
            return "Auto";
        return std::string(shortTitle(state));
    }
    if (state.kind == Kind::starting) return p + ", starting\u2026";
    if (state.kind == Kind::boosting) return spinningUp ? p + ", spinning up\u2026" : p;
    if ((state.kind == Kind::ready || state.kind == Kind::notInstalled) && requesting) return p + ", starting\u2026";
    if (state.kind == Kind::ready) return p + ", not boosting";
    return std::string(shortTitle(state));
}

std::optional<std::string> explanation(const State& state) {
    switch (state.kind) {
    case Kind::unavailable:
    case Kind::needsReinstall: return state.text;
    case Kind::onlyInInstalledApp:
        return "Boost runs through Pellory's fan helper, which this copy does not carry: PelloryFanHelper belongs "
               "in libexec/pellory of the same install as the program. Readings work in every build.";
    case Kind::notInstalled:
        return "Choosing Boost 25%, Boost 50% or Max installs Pellory's fan helper, which the system asks you to "
               "allow once, with an administrator's password.";
    case Kind::needsApproval:
        if (!state.text.empty())
            return state.text +
                   " Choosing Boost 25%, Boost 50% or Max switches it on again, with an administrator's "
                   "password.";
        return std::string("Allow Pellory when the system asks, or switch it on in ") + "systemd (the socket " +
               std::string(FanHelperIdentity::socketUnitName) + ", which starts the helper when Pellory connects)" +
               ". " + "Boost starts as soon as it is allowed.";
    case Kind::ready:
    case Kind::boosting: return std::nullopt;
    case Kind::starting:
        return std::string("The fans change hands at most once every ") + "10" +
               " seconds, and are taken again a few seconds " +
               "after the computer wakes, so a boost can take a moment to start.";
    case Kind::unsupportedNeedsFtst:
        return "This computer's fan controller does not accept manual control the way Pellory asks for it. Some "
               "computers only accept it after an unlock step that also switches off part of the system's own thermal "
               "management, so Pellory does not boost here yet. The readings still work.";
    case Kind::anotherAppControls:
        return std::string(
                   "A fan is under manual control, and Pellory's record of the fans it set has no entry for it, so "
                   "another app put it there. Pellory never takes fans from another app, and never hands them "
                   "back for it either: set that app's fans to automatic, then choose Boost 25%, Boost 50% or "
                   "Max again. If there is no such app left \u2014 an older ") +
               "Pellory, or a fan app you have removed \u2014 " + "Hand Back Anyway\u2026" + " asks for them " +
               "all the same.";
    case Kind::pelloryHoldsFans:
        return "Pellory's fan helper set these fans to manual and has not handed them back \u2014 a boost that ended "
               "without finishing, or a helper that was stopped. Choose Hand the Fans Back to the System, or Auto, and "
               "it will park them on its safety curve and give them back.";
    case Kind::safeHold:
        return std::string(
                   "The helper could not hand the fans back to the system, so it is holding them on its "
                   "safety curve, which follows the chip's temperature, and tries again every ") +
               "10" + " seconds.";
    }
    return std::nullopt;
}

State registeredState(platform::LoginItemStatus status, bool isUnsupported,
                      const std::optional<std::string>& reinstallReason) {
    switch (status) {
    case platform::LoginItemStatus::notRegistered:
    case platform::LoginItemStatus::notFound: return State::of(Kind::notInstalled);
    case platform::LoginItemStatus::enabled:
        if (isUnsupported) return State::of(Kind::unsupportedNeedsFtst);
        if (reinstallReason) return State::needsReinstall(*reinstallReason);
        return State::of(Kind::ready);
    case platform::LoginItemStatus::requiresApproval: return State::of(Kind::needsApproval);
    }
    return State::unavailable("The system reported a state for the fan helper that this version does not know.");
}

State registeredState(const platform::ServiceState& service, bool isUnsupported,
                      const std::optional<std::string>& reinstallReason) {
    auto state = registeredState(service.status, isUnsupported, reinstallReason);
    if (state.kind == Kind::needsApproval) state.text = service.sentence("The fan helper").value_or("");
    return state;
}

std::vector<std::int64_t> fansPellorySet(const Status& status) {
    std::vector<std::int64_t> manual;
    for (const auto& fan : status.fans)
        if (fan.mode == 1) manual.push_back(fan.index);
    if (manual.empty()) return {};
    if (!status.setByPellory) return status.controlling ? manual : std::vector<std::int64_t>{};
    std::erase_if(manual, [&](std::int64_t index) {
        return std::ranges::find(*status.setByPellory, index) == status.setByPellory->end();
    });
    return manual;
}

State helperState(const Status& status) {
    if (isSafeHold(status)) return State::of(Kind::safeHold);
    if (status.controlling) return State::of(Kind::boosting);
    if (status.reason == FanReason::unsupported) return State::of(Kind::unsupportedNeedsFtst);
    if (hasManualFan(status))
        return State::of(fansPellorySet(status).empty() ? Kind::anotherAppControls : Kind::pelloryHoldsFans);
    return State::of(Kind::ready);
}

bool owesHandBack(const Status& status) {
    if (status.controlling) return true;
    if (!fansPellorySet(status).empty()) return true;
    if (!status.fans.empty()) return false;
    return status.setByPellory && !status.setByPellory->empty();
}

BoostReconciliation reconcile(const std::optional<FanRequest>& asked, const Status& status) {
    if (!asked) return {BoostReconciliation::Kind::notAsked, std::nullopt};
    if (isSafeHold(status)) return BoostReconciliation::ended(status.reason.value_or(FanReason::safeHold));
    if (!status.controlling || !status.request) return BoostReconciliation::ended(status.reason);
    const auto& held = *status.request;
    const bool holds = asked->isMax && !held.isMax ? held.level > asked->level : held.level >= asked->level;
    if (!holds) return BoostReconciliation::ended(status.reason);
    if (status.setByPellory && status.setByPellory->empty()) return BoostReconciliation::ended(status.reason);
    if (status.reason) return BoostReconciliation::ended(status.reason);
    return {BoostReconciliation::Kind::holding, std::nullopt};
}

std::optional<FanRequest> request(FanPreset preset) {
    switch (preset) {
    case FanPreset::automatic:
    case FanPreset::toggleBoost: return std::nullopt;
    case FanPreset::boost25: return FanRequest{0.25, false};
    case FanPreset::boost50: return FanRequest{0.5, false};
    case FanPreset::max: return FanRequest{1.0, true};
    }
    return std::nullopt;
}

std::optional<bool> readManualFans(SMCReader& reader) {
    const auto read = [&]() -> std::optional<bool> {
        if (!reader.open()) return std::nullopt;
        const auto layout = FanKeys::discover(reader);
        if (!layout) return std::nullopt;
        if (layout->fanCount == 0) return false;
        const auto fans = FanKeys::readFans(reader, *layout);
        if (!fans) return std::nullopt;
        return std::ranges::any_of(*fans, [](const FanReading& fan) { return fan.mode == 1; });
    };
    const auto result = read();
    reader.close();
    return result;
}

std::string_view describe(FanReason reason) {
    switch (reason) {
    case FanReason::noTemperature:
        return "The chip's temperature could not be read, and Pellory never boosts without it.";
    case FanReason::tooFewSensors: return "Too few of the chip's temperature sensors answered to boost safely.";
    case FanReason::sensorsLost:
        return "Most of the chip's temperature sensors stopped answering, so the fans went back to the system.";
    case FanReason::staleTemperature:
        return "The chip's temperature stopped updating, so the fans went back to the system.";
    case FanReason::systemReclaimed:
        return "The system is taking the fans back. It does that when it disagrees with the speed that was asked "
               "for. Pellory asked for them again 3 times and the system took them back each time, so the boost "
               "ended and the fans are the system's.";
    case FanReason::anotherWriter:
        return "Another app started setting the fans, so Pellory ended the boost and handed every fan it had set back "
               "to the system.";
    case FanReason::fanFault:
        return "A fan stayed well below the speed it was set to, so the fans went back to the system.";
    case FanReason::unsupported: return "Boost is not supported on this computer yet.";
    case FanReason::invalidLimits: return "The fans reported a speed range Pellory does not trust.";
    case FanReason::fanless: return "No fans were found in the kernel's hardware monitors.";
    case FanReason::anotherApp: return "Another app has the fans under manual control.";
    case FanReason::reclaiming:
        return "Pellory's fan helper still had these fans in manual mode from an earlier boost, and is handing them "
               "back to the system before anything else.";
    case FanReason::sleeping: return "The computer is going to sleep. The boost resumes after it wakes.";
    case FanReason::invalidRequest: return "The fan helper did not understand the request.";
    case FanReason::safeHold: return "The fan helper is holding the fans on its safety curve after a failed hand-back.";
    case FanReason::smcFailed:
        return "The fan controller did not accept a command, so the fans went back to the system.";
    case FanReason::journalFailed:
        return "The fan helper could not write its record of the boost, so it left the fans alone.";
    case FanReason::exiting: return "The fan helper is restarting. Try again in a moment.";
    case FanReason::unknown: return "The fan helper gave a reason this version of Pellory does not know.";
    }
    return "The fan helper gave a reason this version of Pellory does not know.";
}

std::string tookNote(FanPreset preset) { return "the fan helper took the fans for " + std::string(title(preset)); }
std::string askedNote(FanPreset preset) { return "asked the fan helper for " + std::string(title(preset)); }

std::string didNotTakeNote(std::optional<FanReason> reason, const std::optional<FanRelease>& release) {
    if (!release) return "the fan helper did not take the fans \u2014 reason " + reasonText(reason);
    return "the fan helper took the fans and let them go before the boost started \u2014 " +
           releaseAccount(reason, release);
}

std::string releaseNote(std::optional<FanReason> reason, const std::optional<FanRelease>& release) {
    std::string text = "reason ";
    if (!release) return text + reasonText(reason) + "; " + "nothing recorded since this fan helper last took the fans";
    text += release->reasonName();
    if (reason && reason != release->reason) text += ", status says " + std::string(rawValue(*reason));
    if (!release->fans.empty()) text += "; fan " + fmt::format("{}", fmt::join(release->fans, ", "));
    if (release->reassertions >= 1)
        text += fmt::format("; taken back from the system {}\u00D7 first", release->reassertions);
    if (!release->readings.empty()) text += "; " + release->readingsSummary();
    return text;
}

std::string releaseAccount(std::optional<FanReason> reason, const std::optional<FanRelease>& release) {
    auto text = releaseNote(reason, release);
    if (release) text += "; by the helper's clock at " + clockTime(release->at);
    return text;
}

std::string abandonedNote(RefusalStep step) {
    return "boost pass ended at " + std::string(rawValue(step)) + " \u2014 the choice went back to Auto";
}

State unrecognisedCopy(std::string_view text) {
    return State::unavailable(std::string("The system did not accept the fan helper from this copy of Pellory (") +
                              std::string(text) + "). " +
                              "If it was just updated or moved, quit and reopen it. Otherwise make sure " +
                              "Pellory is installed where the system looks for it.");
}

bool isAtLeast(std::string_view a, std::string_view b) {
    const auto x = numbers(a), y = numbers(b);
    if (!x || !y) return a == b;
    for (std::size_t i = 0; i < std::max(x->size(), y->size()); ++i) {
        const long long p = i < x->size() ? (*x)[i] : 0, q = i < y->size() ? (*y)[i] : 0;
        if (p != q) return p > q;
    }
    return true;
}

}  // namespace pellory::FanJudgments
