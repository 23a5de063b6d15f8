#include "VaultKit/OwnerAuthenticationProbe.h"

#include <array>

#include "VaultKit/Biometrics.h"

namespace pellory {

OwnerAuthenticationProbe ownerAuthenticationProbe(const platform::OwnerAuthenticationAvailability& available) {
    static constexpr std::array<const char*, 5> shapes = {
        "userPresence, file keyring",          "userPresence, data-protection keyring",
        "biometryCurrentSet, data-protection", "biometryAny, data-protection",
        "biometryAny, file keyring",
    };
    OwnerAuthenticationProbe probe{"Owner authentication probe", {}, 1};
    auto& out = probe.lines;
    out.push_back("can ask for biometrics: false");
    out.push_back(std::string("can ask for password:   ") + (available.available ? "true" : "false"));
    out.push_back("  biometrics unavailable: " + std::string(Biometrics::noBiometrics));
    if (!available.available) out.push_back("  password unavailable: " + available.reason);
    out.push_back("biometry type: none");
    for (const char* shape : shapes) out.push_back(std::string("✗ ") + shape + ": could not build the access control");
    out.push_back("");
    out.push_back("✗ No keyring shape will hold a guarded item in this app.");
    out.push_back("  The login password can still be ASKED for — see the first two lines — but it");
    out.push_back("  cannot be what holds the key. Anything built on it would be a");
    out.push_back("  prompt in front of a key any process here can already read.");
    return probe;
}

}  // namespace pellory
