#include "FanKit/FanProbe.h"

#include <cmath>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "FanKit/FanController.h"
#include "FanKit/FanJudgments.h"
#include "PlatformKit/bundle/InstallLayout.h"
#include "fanshared/DieTemperature.h"
#include "fanshared/FanKeys.h"
#include "fanshared/FanPolicy.h"
#include "fanshared/SMCError.h"
#include "fanshared/SMCReader.h"
#include "fanshared/ThermalSensors.h"
#include "signing/CodeIdentity.h"

namespace pellory::FanProbe {

namespace {

using Status = FanHelperReply::Status;
using Failure = FanHelperClient::Failure;
const std::string indent(17, ' ');

std::string labelled(std::string_view label, std::string_view value) { return fmt::format("{:<15}: {}", label, value); }

std::string joined(const std::vector<std::int64_t>& indexes) {
    if (indexes.empty()) return "none";
    std::string text;
    for (const auto index : indexes) text += (text.empty() ? "" : ", ") + std::to_string(index);
    return text;
}

std::string timeOfDay(platform::WallTime at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

struct Probe {
    const Setup& setup;
    SMCReader reader;
    std::optional<FanLayout> layout;

    explicit Probe(const Setup& s) : setup(s), reader(s.transport()) {}

    void say(std::string_view text = {}) const { setup.line(text); }

    std::optional<std::vector<FanReading>> readFans() {
        if (!layout) return std::nullopt;
        auto fans = FanKeys::readFans(reader, *layout);
        if (!fans) return std::nullopt;
        return *fans;
    }

    void printFans() {
        if (!layout) return;
        const auto fans = FanKeys::readFans(reader, *layout);
        if (!fans) {
            say("  fans could not be read \u2014 " + fans.error().description());
            return;
        }
        for (const auto& fan : *fans) {
            std::string estimated;
            if (fan.minimumDerived) estimated += " Mn";
            if (fan.maximumDerived) estimated += " Mx";
            say(fmt::format("  fan {}  Ac {:5.0f}  Mn {:5.0f}  Mx {:5.0f}  Tg {:5.0f}  mode {}", fan.index, fan.actual,
                            fan.minimum, fan.maximum, fan.target,
                            fan.mode ? std::to_string(*fan.mode) : std::string("\u2013")) +
                (estimated.empty() ? "" : "  estimated" + estimated));
        }
    }

    bool handedBack() {
        const auto fans = readFans();
        if (!fans) return false;
        std::vector<std::optional<std::int64_t>> modes;
        for (const auto& fan : *fans) modes.push_back(fan.mode);
        return FanPolicy::isHandedBack(modes);
    }

    void printStatus(const FanHelperClient::Result<Status>& outcome) const {
        if (!outcome) {
            say(labelled("helper status", "FAILED \u2014 " + outcome.error().description()));
            return;
        }
        const auto& status = *outcome;
        const std::string request = !status.request         ? "none"
                                    : status.request->isMax ? "max"
                                                            : fmt::format("boost {:.2f}", status.request->level);
        say(labelled(
            "helper status",
            fmt::format("{}, controlling {}, request {}, {} client{}", FanHelperReply::rawValue(status.state),
                        status.controlling ? "yes" : "no", request, status.clients, status.clients == 1 ? "" : "s")));
        say(indent + fmt::format("{} sensors, hottest {}, reason {}{}", status.sensorCount,
                                 status.hottestDie ? fmt::format("{:.1f} \u00b0C", *status.hottestDie) : "none",
                                 status.reason ? std::string(rawValue(*status.reason)) : "none",
                                 status.recoveredOrphan ? ", recovered a boost an earlier run left" : ""));
        say(indent + "set by Pellory: " +
            (status.setByPellory ? joined(*status.setByPellory) : std::string("not reported by this helper")));
        if (!status.lastRelease)
            say(indent + "let go: nothing recorded since this helper last took the fans");
        else
            say(indent + "let go at " + timeOfDay(status.lastRelease->at) + ": " +
                FanJudgments::releaseNote(std::nullopt, status.lastRelease));
    }

    int releaseAll(FanHelperClient& client) {
        say();
        say("Handing back every fan in manual mode, including ones Pellory has no record of setting.");
        say("This is what \u201c" + std::string(FanController::handBackAnywayAction) +
            "\u201d sends. It parks each fan on the");
        say("safety curve, writes mode 0, and reads back; another app that is still running may");
        say("set the fans again, and quitting it is the fix that lasts.");
        say();
        say("read before:");
        printFans();
        const auto result = client.releaseUnrecordedFansBlocking();
        if (!result) {
            say();
            say(labelled("wrote", "nothing \u2014 the call FAILED: " + result.error().description()));
            return 1;
        }
        say();
        say(labelled("wrote", "park then mode 0 on fan " + joined(result->fans)));
        say(indent + "of which Pellory had no record of: " +
            (result->unrecorded ? joined(*result->unrecorded) : std::string("not reported by this helper")));
        say(indent + (result->released ? "handed back" : "NOT handed back") +
            (result->reason ? " \u2014 " + std::string(FanJudgments::describe(*result->reason)) : std::string()));
        printStatus(result->status);
        say();
        say("read back:");
        bool back = false;
        if (layout) {
            printFans();
            back = handedBack();
        }
        say(back ? "\u2713 Every fan reads automatic (0) or system (3) again."
                 : "\u2717 A fan still does not read as the system's.");
        return result->released && back ? 0 : 1;
    }
};

}  // namespace

int boostLength(double requested) {
    if (!std::isfinite(requested)) return 10;
    const double capped = std::min(requested, 60.0);
    if (capped <= 1) return 1;
    return static_cast<int>(std::lround(capped));
}

std::string describeHelper(const platform::ServiceState& state) {
    switch (state.status) {
    case platform::ServiceStatus::notRegistered:
        return "not known to systemd (the first boost chosen in the app switches it on, with an administrator's "
               "password)";
    case platform::ServiceStatus::enabled: return "ready (systemd starts it when Pellory connects)";
    case platform::ServiceStatus::requiresApproval:
        if (state.notRunning) return "installed, but it " + *state.notRunning;
        return "installed, switched off (the first boost chosen in the app switches it on, with an administrator's "
               "password)";
    case platform::ServiceStatus::notFound:
        return "not found \u2014 neither systemd nor this copy has its service file";
    }
    return fmt::format("unrecognised ({})", static_cast<int>(state.status));
}

int run(const Setup& setup, std::optional<double> boostSeconds, bool release) {
    Probe probe(setup);
    const auto say = [&](std::string_view text = {}) { probe.say(text); };
    const int notBoosting = boostSeconds ? 1 : 0;

    say("Pellory fan probe");
    std::string rule;
    for (int i = 0; i < 60; ++i) rule += "\u2500";
    say(rule);
    say(labelled("version", setup.version + " (" + setup.build + ")"));
    const auto opened = probe.reader.open();
    auto discovered = opened ? FanKeys::discover(probe.reader) : std::unexpected(opened.error());
    // A machine that shows no fan has nothing to boost: the app offers no fan speed there either.
    const bool noFans =
        discovered ? discovered->isFanless() : discovered.error() == SMCError::of(SMCError::Kind::serviceUnavailable);
    if (noFans && !discovered) {
        say(labelled("Fans", "none \u2014 " + discovered.error().description()));
    } else if (!discovered) {
        say(labelled("fan monitors", "could not be read \u2014 " + discovered.error().description()));
    } else {
        probe.layout = *discovered;
        const auto& layout = *probe.layout;
        if (layout.isFanless()) {
            say(labelled("Fans", "none"));
        } else {
            const std::string key = !layout.modeKey                                    ? "none found"
                                    : *layout.modeKey == FanLayout::ModeKey::lowercase ? "F<n>md"
                                                                                       : "F<n>Md";
            say(labelled("Fans",
                         fmt::format("{}, mode key {} (0 automatic, 1 manual, 3 system)", layout.fanCount, key)));
        }
        say(labelled("Ftst", layout.hasFtst ? "present" : "absent"));
        probe.printFans();
    }
    std::vector<double> celsius;
    if (setup.sensors)
        for (const auto& reading : ThermalSensors(setup.sensors).read()) celsius.push_back(reading.celsius);
    const auto summary = ThermalFilter::summarize(celsius);
    say(labelled("Die sensors", summary.hottest ? fmt::format("{} plausible, hottest {:.1f} \u00b0C",
                                                              summary.validCount, *summary.hottest)
                                                : "none"));
    say();
    // No fan, nothing to boost: the helper is still told of, and greeted where it runs, as facts
    // about this install, without advice to choose a boost the app does not offer here.
    const char* noBoost = "\u2717 No boost was tried: there is no fan to run faster.";
    if (noFans) {
        say("\u2192 This computer shows Pellory no fan, so there is nothing to boost or hand back, and the");
        say("  app offers no fan speed here.");
    }
    const auto registration = setup.helperStatus();
    say(labelled("Fan helper", describeHelper(registration)));
    if (!setup.bundle) {
        if (!noFans) {
            say("\u2192 This copy carries no fan helper: PelloryFanHelper belongs in libexec/pellory");
            say("  of the same install as the program, so boost is not in this copy.");
        }
        if (boostSeconds) say(noFans ? noBoost : "\u2717 No boost was tried: this copy has no fan helper to ask.");
        return notBoosting;
    }
    const auto& bundle = *setup.bundle;
    const auto ownHash = CodeIdentity::cdHash(bundle.helperURL);
    say(labelled("bundled helper", "build " + bundle.appBuild + ", hash " + ownHash.value_or("unreadable")));
    if (registration.status != platform::ServiceStatus::enabled) {
        if (!noFans && platform::InstallLayout::isAdministratorsFolder(bundle.helperURL)) {
            say("\u2192 The helper is not ready. Choose Boost 25%, Boost 50% or Max in the app to");
            say("  switch it on; this probe never switches it on.");
        } else if (!noFans) {
            say("\u2192 The helper is not ready, and this copy cannot switch it on: only a copy");
            say("  installed in /usr or /opt can, and this one runs from " + bundle.helperURL.parent_path().string() +
                ".");
        }
        if (boostSeconds) say(noFans ? noBoost : "\u2717 No boost was tried: the fan helper is not running.");
        return notBoosting;
    }

    auto client =
        FanHelperClient::make(setup.clientOptions ? setup.clientOptions(bundle) : FanHelperClient::optionsFor(bundle));
    const auto hello = client->helloBlocking();
    if (!hello) {
        say(labelled("helper hello", "FAILED \u2014 " + hello.error().description()));
        return 1;
    }
    const bool ours = hello->cdhash && ownHash && *hello->cdhash == *ownHash;
    say(labelled("helper hello",
                 fmt::format("protocol {}, build {}, hash {} ({})", hello->protocolVersion, hello->build,
                             hello->cdhash.value_or("none"), ours ? "this copy's" : "NOT this copy's")));
    probe.printStatus(client->statusBlocking());
    if (release) return probe.releaseAll(*client);
    if (!boostSeconds) return 0;
    if (noFans) {
        say(noBoost);
        return notBoosting;
    }

    const int seconds = boostLength(*boostSeconds);
    say();
    say(fmt::format("Asking for Max for {} s over one connection\u2026", seconds));
    const auto applied = client->applyBlocking(FanRequest::max());
    if (!applied) {
        say("  FAILED \u2014 " + applied.error().description());
        // The helper may have taken the fans before the call failed: only a refusal took nothing.
        say();
        say("Handing back\u2026");
        probe.printStatus(client->handBackBlocking());
        return 1;
    }
    if (!applied->accepted) {
        say("  REFUSED \u2014 " +
            (applied->reason ? std::string(FanJudgments::describe(*applied->reason)) : std::string("no reason given")));
        probe.printStatus(applied->status);
        return 1;
    }
    say("  accepted, helper " + std::string(FanHelperReply::rawValue(applied->status.state)));
    for (int i = 1; i <= seconds; ++i) {
        setup.waitASecond();
        say(fmt::format("[{}s]", i));
        probe.printFans();
    }
    say();
    say("Handing back\u2026");
    probe.printStatus(client->handBackBlocking());
    bool back = false;
    for (int waited = 0; waited < handBackWaitSeconds && !back; ++waited) {
        setup.waitASecond();
        back = probe.handedBack();
    }
    probe.printFans();
    if (back) {
        say("\u2713 Every fan reads automatic (0) or system (3) again.");
        return 0;
    }
    say(fmt::format("\u2717 The fans did not read back as the system's within {} s.", handBackWaitSeconds));
    return 1;
}

}  // namespace pellory::FanProbe
