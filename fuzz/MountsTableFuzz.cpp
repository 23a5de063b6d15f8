// The mounts table the connection hook reads to find the unified cgroup hierarchy. Any text gives
// a mount point or none; a point the kernel escaped (space, tab, newline and backslash as \ooo)
// comes back exactly as it was named.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "PlatformKit/net/ConnectionHook.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform::net;

namespace {

// As the kernel's mangle() writes a field.
std::string escapedMountField(std::string_view name) {
    std::string text;
    for (const char c : name) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            text += octal;
        } else {
            text.push_back(c);
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        // Any table: the point found is never longer than the table.
        const auto root = unifiedCgroupRoot(body);
        if (root) FUZZ_CHECK(root->native().size() <= body.size());
        FUZZ_CHECK(unescapedMountField(body).size() <= body.size());
        return 0;
    }
    // A name made into a field and a line, as the kernel would list it. The kernel never names a
    // mount point with a NUL in it.
    if (body.find('\0') != std::string_view::npos || body.empty()) return 0;
    const std::string field = escapedMountField(body);
    FUZZ_CHECK(unescapedMountField(field) == body);
    const auto root = unifiedCgroupRoot("proc /proc proc rw 0 0\ncgroup2 " + field + " cgroup2 rw,nosuid 0 0\n");
    FUZZ_CHECK(root && root->native() == body);
    return 0;
}
