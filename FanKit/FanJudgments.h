#pragma once
// The fan controller's pure judgments and texts: how its states read, what a helper status
// means, the request each preset asks for, how builds compare, the sentence for each reason
// the helper gives and the diagnostic lines about the helper taking and releasing the fans.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/bindings/FanPreset.h"
#include "PlatformKit/loginitem/LoginItemService.h"
#include "PlatformKit/services/SystemService.h"
#include "fanshared/FanHelperReply.h"
#include "fanshared/SMCReader.h"

namespace pellory::FanJudgments {

struct State {
    enum class Kind {
        unavailable,
        needsReinstall,
        onlyInInstalledApp,
        notInstalled,
        needsApproval,
        ready,
        starting,
        boosting,
        unsupportedNeedsFtst,
        anotherAppControls,
        pelloryHoldsFans,
        safeHold,
    };

    Kind kind = Kind::onlyInInstalledApp;
    // A complete sentence for unavailable and needsReinstall, and for needsApproval when the
    // helper's service is registered but stopped (why); else empty.
    std::string text;

    static State unavailable(std::string text) { return {Kind::unavailable, std::move(text)}; }
    static State needsReinstall(std::string text) { return {Kind::needsReinstall, std::move(text)}; }
    static State of(Kind kind) { return {kind, {}}; }

    friend bool operator==(const State&, const State&) = default;
};

enum class RefusalStep {
    helperBundle,
    fans,
    install,
    approval,
    helperIdentity,
    reinstall,
    connection,
    request,
    call,
    helper,
    interruption,
};
inline constexpr std::array<RefusalStep, 11> allRefusalSteps{
    RefusalStep::helperBundle,   RefusalStep::fans,      RefusalStep::install,     RefusalStep::approval,
    RefusalStep::helperIdentity, RefusalStep::reinstall, RefusalStep::connection,  RefusalStep::request,
    RefusalStep::call,           RefusalStep::helper,    RefusalStep::interruption};
std::string_view rawValue(RefusalStep step);
std::optional<RefusalStep> refusalStep(std::string_view rawValue);

struct Refusal {
    RefusalStep step = RefusalStep::call;
    std::string reason;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// Whether the boost asked for still holds.
struct BoostReconciliation {
    enum class Kind { ended, notAsked, holding };
    Kind kind = Kind::notAsked;
    std::optional<FanReason> reason;  // only for ended

    static BoostReconciliation ended(std::optional<FanReason> reason) { return {Kind::ended, reason}; }
    friend bool operator==(const BoostReconciliation&, const BoostReconciliation&) = default;
};

std::string_view title(const State& state);
std::string_view shortTitle(const State& state);
// The menu's fan line.
std::string activityTitle(const State& state, FanPreset preset, bool spinningUp, bool requesting);
std::optional<std::string> explanation(const State& state);

// The state a controller with a helper starts in, from the service's registration.
State registeredState(platform::LoginItemStatus status, bool isUnsupported,
                      const std::optional<std::string>& reinstallReason);
// The same, saying why a registered helper is stopped.
State registeredState(const platform::ServiceState& service, bool isUnsupported,
                      const std::optional<std::string>& reinstallReason);

// The manual fans this program's boosts set, in the status's order.
std::vector<std::int64_t> fansPellorySet(const FanHelperReply::Status& status);
State helperState(const FanHelperReply::Status& status);
bool owesHandBack(const FanHelperReply::Status& status);
BoostReconciliation reconcile(const std::optional<FanRequest>& asked, const FanHelperReply::Status& status);
std::optional<FanRequest> request(FanPreset preset);
// Whether any fan is in manual mode; none when the fans cannot be read. Closes the reader.
std::optional<bool> readManualFans(SMCReader& reader);

std::string_view describe(FanReason reason);

std::string tookNote(FanPreset preset);
std::string askedNote(FanPreset preset);
std::string didNotTakeNote(std::optional<FanReason> reason, const std::optional<FanRelease>& release);
std::string releaseNote(std::optional<FanReason> reason, const std::optional<FanRelease>& release);
// releaseNote, followed by the record's time by the helper's clock.
std::string releaseAccount(std::optional<FanReason> reason, const std::optional<FanRelease>& release);
std::string abandonedNote(RefusalStep step);
State unrecognisedCopy(std::string_view text);

// Dotted build numbers compared position by position; other texts only for identity.
bool isAtLeast(std::string_view a, std::string_view b);

}  // namespace pellory::FanJudgments
