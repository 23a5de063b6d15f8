#include "ai/AIError.h"

namespace pellory::ai {

std::string AIError::description() const {
    switch (kind) {
    case Kind::badBaseURL: return "That base URL cannot be used: " + text;
    case Kind::http:
        if (status == 401 || status == 403) {
            // The body may echo the key back: it is never shown.
            return "The key was rejected (" + std::to_string(status) + "). Check it in Settings › Selection.";
        }
        if (status == 404) return "Not found (404) — usually the model id or the base URL: " + text;
        if (status == 429) return "Rate limited or out of credit (429): " + text;
        return "The API returned " + std::to_string(status) + ": " + text;
    case Kind::refused: return text.empty() ? "The model declined to answer that." : text;
    case Kind::transport:
    case Kind::onDevice: return text;
    case Kind::noAPIKey: return "No API key for this provider. Add one in Settings › Selection.";
    case Kind::noBaseURL: return "This provider needs a base URL — the address up to and including /v1.";
    case Kind::emptyResponse: return "The model returned nothing.";
    }
    return {};
}

}  // namespace pellory::ai
