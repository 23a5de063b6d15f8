// Requirement texts, and values from outside placed into the requirements we write.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "PlatformKit/codeidentity/PeerProcess.h"
#include "fuzz/FuzzCheck.h"
#include "signing/CodeIdentity.h"
#include "signing/Requirement.h"

using namespace pellory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto compiled = Requirement::compile(text);
    FUZZ_CHECK(CodeIdentity::isValidRequirement(text) == compiled.has_value());
    if (compiled) {
        FUZZ_CHECK(!compiled->nodes.empty());
        for (std::size_t i = 0; i < compiled->nodes.size(); ++i) {
            std::visit(
                [i](const auto& node) {
                    using Node = std::decay_t<decltype(node)>;
                    if constexpr (std::is_same_v<Node, Requirement::Not>) {
                        FUZZ_CHECK(node.operand < i);
                    } else if constexpr (std::is_same_v<Node, Requirement::And> ||
                                         std::is_same_v<Node, Requirement::Or>) {
                        FUZZ_CHECK(node.left < i && node.right < i);
                    }
                },
                compiled->nodes[i]);
        }
    } else {
        FUZZ_CHECK(compiled.error().offset <= size || compiled.error().offset == Requirement::maxTextSize);
    }

    // Without a digest or a team nothing is pinned, whatever the requirement says.
    const PeerIdentity unpinned{platform::ownUserID(), std::nullopt,
                                platform::EmbeddedIdentity{"", "com.example.peer", "1.4.2"}};
    FUZZ_CHECK(!CodeIdentity::evaluate(text, unpinned));
    const PeerIdentity pinned{platform::ownUserID(), std::string(64, 'a'),
                              platform::EmbeddedIdentity{"ABCDE12345", "com.example.peer", "1.4.2"}};
    (void)CodeIdentity::evaluate(text, pinned);

    // The checks keep the value from changing the requirement's meaning.
    if (auto requirement = CodeIdentity::clientRequirement("ABCDE12345", text, std::nullopt)) {
        PeerIdentity peer = pinned;
        peer.identity->identifier = text;
        FUZZ_CHECK(CodeIdentity::evaluate(*requirement, peer));
    }
    if (auto requirement = CodeIdentity::clientRequirement("ABCDE12345", "com.example.peer", text)) {
        PeerIdentity peer = pinned;
        peer.identity->build = text;
        FUZZ_CHECK(CodeIdentity::evaluate(*requirement, peer));
    }
    return 0;
}
