#include "Pellory/tweaks/TweakTexts.h"

namespace pellory::TweakTexts {

Confirmation forChange(const Tweak& tweak, bool isOnNow, const TweakOutcome& outcome) {
    Confirmation result{tweak.title + (isOnNow ? " on" : " off"),
                        outcome.isDone() ? Toast::Kind::done : Toast::Kind::warning, std::nullopt};
    if (!outcome.written) {
        result.detail = "The setting could not be saved.";
        return result;
    }
    if (!tweak.restart || !outcome.relaunch) return result;
    // Starts with the name as it stands in a sentence, lower-case "the" included.
    const std::string name(displayName(*tweak.restart));
    switch (*outcome.relaunch) {
    case RelaunchOutcome::cameBack: result.detail = name + " restarted"; break;
    case RelaunchOutcome::notRunningHere: result.detail = name + " is not running here"; break;
    case RelaunchOutcome::wouldNotQuit: result.detail = name + " would not quit — quit it and open it again"; break;
    case RelaunchOutcome::didNotComeBack:
        result.detail = name + " did not come back — open it from your applications menu";
        break;
    }
    return result;
}

Confirmation forRelaunch(RestartTarget target, RelaunchOutcome outcome) {
    const std::string name(displayName(target));
    switch (outcome) {
    case RelaunchOutcome::cameBack: return {name + " relaunched", Toast::Kind::done, std::nullopt};
    case RelaunchOutcome::notRunningHere: return {name + " is not running here", Toast::Kind::done, std::nullopt};
    case RelaunchOutcome::wouldNotQuit:
        return {name + " would not quit", Toast::Kind::warning, "Quit it and open it again."};
    case RelaunchOutcome::didNotComeBack:
        return {name + " did not come back", Toast::Kind::warning, "Open it from your applications menu"};
    }
    return {};
}

}  // namespace pellory::TweakTexts
