#pragma once
// What a finished tweak change says in its toast, and how an unavailable switch explains
// itself. Plain functions, so the texts can be checked without a window.
#include <optional>
#include <string>

#include "Pellory/ui/panels/Toast.h"
#include "TweakKit/Tweaks.h"

namespace pellory::TweakTexts {

struct Confirmation {
    std::string message;
    Toast::Kind kind = Toast::Kind::done;
    std::optional<std::string> detail;
    friend bool operator==(const Confirmation&, const Confirmation&) = default;
};

// A switch that finished: its title and the state read back ("on" or "off", whatever was asked).
Confirmation forChange(const Tweak& tweak, bool isOnNow, const TweakOutcome& outcome);
// The caption under a switch this desktop has no setting for.
std::string unavailableCaption(const std::string& reason);
// The note by a switch that is on only because the desktop's default is the tweak.
std::string defaultCaption();

}  // namespace pellory::TweakTexts
