// Startup files from outside: the program's marked block in the user's login file, and the lines
// that declare folders on the path.
#include <cstdint>
#include <string>
#include <string_view>

#include "devtools/ManagedPathBlock.h"
#include "devtools/PathDoctor.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // What the block lists reads back the same once written, and a second rewrite changes nothing.
    const auto listed = ManagedPathBlock::folders(text);
    for (const auto& folder : listed) {
        FUZZ_CHECK(!folder.empty());
        FUZZ_CHECK(folder.find(':') == std::string::npos && folder.find('\n') == std::string::npos);
    }
    FUZZ_CHECK(ManagedPathBlock::folders(ManagedPathBlock::render(listed)) == listed);
    const auto applied = ManagedPathBlock::apply(listed, text);
    if (!listed.empty()) FUZZ_CHECK(applied.find(ManagedPathBlock::render(listed)) != std::string::npos);
    FUZZ_CHECK(ManagedPathBlock::folders(applied) == listed);
    FUZZ_CHECK(ManagedPathBlock::apply(listed, applied) == applied);
    // A folder the block accepts reaches it, and comes back out, unchanged.
    if (!ManagedPathBlock::refusal(text))
        FUZZ_CHECK(ManagedPathBlock::folders(ManagedPathBlock::apply({text}, "")) == std::vector<std::string>{text});

    for (const auto& folder : PathDoctor::folders(text, "/home/user")) {
        FUZZ_CHECK(folder.size() >= 2 && folder.front() == '/');
        FUZZ_CHECK(folder.find_first_of(":\"' \t$);`") == std::string::npos);
    }
    const auto map = PathDoctor::declarations({"~/.profile", "/etc/profile.d/x.sh"}, "/home/user",
                                              [&](const std::string&) { return std::optional<std::string>(text); });
    for (const auto& [folder, files] : map) FUZZ_CHECK(!folder.empty() && !files.empty());
    return 0;
}
