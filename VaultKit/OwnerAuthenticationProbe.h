#pragma once
// The report of the command-line owner-authentication probe: whether the owner can be asked to
// authenticate at all, and whether the keychain could hold the vault's key behind that. The
// Secret Service attaches no access control to an item, so no guarded shape can be built here.
#include <string>
#include <vector>

#include "PlatformKit/auth/OwnerAuthentication.h"

namespace pellory {

struct OwnerAuthenticationProbe {
    std::string title;               // printed above the rule
    std::vector<std::string> lines;  // below the rule, each printed and noted in order
    int status = 1;                  // 0 when at least one shape holds a guarded item
};

OwnerAuthenticationProbe ownerAuthenticationProbe(const platform::OwnerAuthenticationAvailability& available);

}  // namespace pellory
