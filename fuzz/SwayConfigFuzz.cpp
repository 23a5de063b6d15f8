// Sway's configuration as the sway event backend reads it for the combinations the compositor
// binds itself: the text comes from the compositor and is whatever the user wrote. Whatever it
// holds, the reading ends, every binding found is one key with a mask of the eight modifiers, and
// line ends written the other way (CR LF) read the same. A binding's command read as ours names a
// combination that reads back the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "PlatformKitLinux/sway/SwayBindings.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform::sway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto bindings = configBindings(text);
    for (const auto& key : bindings) {
        FUZZ_CHECK((key.keysym == 0) != (key.keycode == 0));
        FUZZ_CHECK(key.modifiers <= 0xFF);
        FUZZ_CHECK(key.keycode <= 0xFFFF);
    }

    std::string crlf;
    for (const char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    FUZZ_CHECK(configBindings(crlf) == bindings);

    if (const auto combination = ourCombination(text)) FUZZ_CHECK(ourCombination(ourCommand(*combination)) == combination);
    return 0;
}
