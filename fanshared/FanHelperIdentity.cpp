#include "fanshared/FanHelperIdentity.h"

#include "signing/CodeIdentity.h"

namespace pellory::FanHelperIdentity {

std::optional<std::string> helperRequirement(const std::optional<std::string>& team) {
    return CodeIdentity::identifierRequirement(team, signingIdentifier);
}

std::optional<std::string> clientRequirement(const std::optional<std::string>& team, std::string_view minimumBuild) {
    return CodeIdentity::clientRequirement(team, appIdentifier, std::string(minimumBuild));
}

}  // namespace pellory::FanHelperIdentity
