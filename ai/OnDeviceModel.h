#pragma once
// The on-device provider. No on-device language model is offered to programs on Linux, so this
// stand-in always reports that it is unavailable on this system and answers nothing.
#include <string>
#include <variant>

#include "ai/AIError.h"

namespace pellory::ai::OnDeviceModel {

struct Readiness {
    enum class Kind { ready, appleIntelligenceOff, notDownloaded, notEligible, unsupportedSystem };

    Kind kind = Kind::unsupportedSystem;
    std::string variant;  // ready only

    bool isReady() const { return kind == Kind::ready; }
    bool canBeFixedInSettings() const;
    std::string summary() const;
    std::string explanation() const;

    friend bool operator==(const Readiness&, const Readiness&) = default;
};

// Asked anew on every read.
Readiness readiness();
// Fails with the readiness's explanation while the model cannot run; here, always.
AIResult<std::string> answer(const std::string& instruction, const std::string& text, int maximumTokens);

}  // namespace pellory::ai::OnDeviceModel
