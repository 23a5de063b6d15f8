#include "Pellory/tweaks/TweakTexts.h"

namespace pellory::TweakTexts {

Confirmation forChange(const Tweak& tweak, bool isOnNow, const TweakOutcome& outcome) {
    Confirmation result{tweak.title + (isOnNow ? " on" : " off"),
                        outcome.isDone() ? Toast::Kind::done : Toast::Kind::warning, std::nullopt};
    if (!outcome.written) result.detail = outcome.why.value_or("The setting could not be saved.");
    return result;
}

std::string unavailableCaption(const std::string& reason) { return "Unavailable: " + reason; }

std::string defaultCaption() { return "Already the desktop's default."; }

}  // namespace pellory::TweakTexts
