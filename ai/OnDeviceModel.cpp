#include "ai/OnDeviceModel.h"

namespace pellory::ai::OnDeviceModel {

bool Readiness::canBeFixedInSettings() const {
    return kind == Kind::appleIntelligenceOff || kind == Kind::notDownloaded;
}

std::string Readiness::summary() const {
    switch (kind) {
    case Kind::ready: return variant;
    case Kind::appleIntelligenceOff: return "Apple Intelligence is off";
    case Kind::notDownloaded: return "Not downloaded yet";
    case Kind::notEligible: return "Not available on this Mac";
    case Kind::unsupportedSystem: return "Not available on this system";
    }
    return {};
}

std::string Readiness::explanation() const {
    switch (kind) {
    case Kind::ready: return "Ready — " + variant + ", running on this computer. Nothing is sent anywhere.";
    case Kind::appleIntelligenceOff:
        return "Apple Intelligence is switched off. Turn it on in System Settings › Apple Intelligence & Siri, and "
               "the model downloads itself.";
    case Kind::notDownloaded:
        return "The model is not on this Mac yet. If Apple Intelligence is on it is still downloading and will "
               "arrive by itself; if it is off, switching it on in System Settings is what starts the download.";
    case Kind::notEligible:
        return "This Mac cannot run Apple's on-device model. It needs Apple silicon and a supported language and "
               "region.";
    case Kind::unsupportedSystem: return "The on-device model is not available on this system.";
    }
    return {};
}

Readiness readiness() { return Readiness{Readiness::Kind::unsupportedSystem, {}}; }

AIResult<std::string> answer(const std::string&, const std::string&, int) {
    return std::unexpected(AIError::onDevice(readiness().explanation()));
}

}  // namespace pellory::ai::OnDeviceModel
