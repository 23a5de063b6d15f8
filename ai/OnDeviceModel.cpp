#include "ai/OnDeviceModel.h"

namespace pellory::ai::OnDeviceModel {

bool Readiness::canBeFixedInSettings() const {
    return kind == Kind::appleIntelligenceOff || kind == Kind::notDownloaded;
}

std::string Readiness::summary() const {
    switch (kind) {
    case Kind::ready: return variant;
    case Kind::appleIntelligenceOff: return "The on-device model is off";
    case Kind::notDownloaded: return "Not downloaded yet";
    case Kind::notEligible: return "Not available on this computer";
    case Kind::unsupportedSystem: return "Not available on this system";
    }
    return {};
}

std::string Readiness::explanation() const {
    switch (kind) {
    case Kind::ready: return "Ready — " + variant + ", running on this computer. Nothing is sent anywhere.";
    case Kind::appleIntelligenceOff:
        return "The on-device model is switched off. Turn it on in the system settings, and the model downloads "
               "itself.";
    case Kind::notDownloaded:
        return "The model is not on this computer yet. If the on-device model is on it is still downloading and "
               "will arrive by itself; if it is off, switching it on in the system settings is what starts the "
               "download.";
    case Kind::notEligible:
        return "This computer cannot run the on-device model. It needs supported hardware and a supported language "
               "and region.";
    case Kind::unsupportedSystem: return "The on-device model is not available on this system.";
    }
    return {};
}

Readiness readiness() { return Readiness{Readiness::Kind::unsupportedSystem, {}}; }

AIResult<std::string> answer(const std::string&, const std::string&, int) {
    return std::unexpected(AIError::onDevice(readiness().explanation()));
}

}  // namespace pellory::ai::OnDeviceModel
