#include "gestures/MultitouchError.h"

namespace pellory {

std::string MultitouchError::description() const {
    switch (kind) {
    case Kind::frameworkUnavailable: return "The system multitouch service could not be opened.";
    case Kind::noDevices: return "No trackpad was found.";
    case Kind::accessDenied: return reason.empty() ? "The trackpad cannot be read." : reason;
    }
    return "No trackpad was found.";
}

}  // namespace pellory
