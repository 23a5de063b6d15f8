// What developer tools and system files hand the developer tools: git's global configuration,
// ssh-add's key list, the routing table, the snapshot tools' records of one snapshot, the
// simulator tool's device list, and the host a user types.
#include <cstdint>
#include <string>
#include <string_view>

#include "devtools/DevIdentity.h"
#include "devtools/LargeItems.h"
#include "devtools/LocalSnapshots.h"
#include "devtools/NetworkFacts.h"
#include "devtools/NetworkTools.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto [name, email] = DevIdentity::parseGitConfig(text);
    for (const auto& value : {name, email})
        if (value) FUZZ_CHECK(value->find('\n') == std::string::npos);
    for (const auto& key : DevIdentity::parseAgentKeys(text))
        FUZZ_CHECK(!key.empty() && key.find('\n') == std::string::npos && !key.starts_with(" "));

    if (const auto router = NetworkFacts::parseDefaultRouter(text)) {
        int dots = 0;
        for (const char c : *router) dots += c == '.';
        FUZZ_CHECK(dots == 3 && router->size() <= 15);
    }

    if (const auto date = LocalSnapshots::parseSnapperInfo(text).date) FUZZ_CHECK(date->size() == 16);
    FUZZ_CHECK(LocalSnapshots::parseTimeshiftInfo(text).description.size() <= text.size());
    FUZZ_CHECK(SimulatorDevices::countBooted(text) >= 0);

    // A host the tools accept can never be read by them as an option or split into two.
    if (Hostname::isValid(text)) {
        FUZZ_CHECK(text.find_first_of("\n\r;$`'\"\\") == std::string::npos);
        FUZZ_CHECK(text.find_first_not_of(" \t") != std::string::npos);
        FUZZ_CHECK(text[text.find_first_not_of(" \t")] != '-');
    }
    return 0;
}
