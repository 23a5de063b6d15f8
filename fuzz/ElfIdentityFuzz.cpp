// Executables of peers: the identity record is read from files another process may have written.
#include <cstdint>
#include <string>

#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/codeidentity/PeerProcess.h"
#include "fuzz/FuzzCheck.h"
#include "signing/CodeIdentity.h"

using namespace pellory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto identity = platform::parseEmbeddedIdentity({data, size});
    if (!identity) return 0;
    for (const std::string* value : {&identity->team, &identity->identifier, &identity->build}) {
        FUZZ_CHECK(value->size() < platform::maxEmbeddedIdentitySize);
        for (char c : *value) FUZZ_CHECK(c >= 0x20 && c < 0x7f);
    }
    // A peer carrying this record meets the requirement written for that record.
    const PeerIdentity peer{platform::ownUserID(), std::nullopt, identity};
    if (auto requirement = CodeIdentity::clientRequirement(identity->team, identity->identifier, identity->build))
        FUZZ_CHECK(CodeIdentity::evaluate(*requirement, peer));
    return 0;
}
