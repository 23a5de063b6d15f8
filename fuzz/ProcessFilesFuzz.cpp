// /proc/<pid>/cgroup and /proc/<pid>/stat as the workspace reads them to tell a process's
// sandboxed application (which decides, among others, the password managers kept out) and its
// parent. Whatever the files hold, an application read is a valid identifier that its own Flatpak
// scope reads back as, and a parent is a process number; a stat line with any command name reads
// back the parent written in it.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "PlatformKitLinux/workspace/LinuxWorkspace.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform;

// The first byte picks the file; the rest is its text. For stat, the first four bytes of the
// text are also a parent to write around the rest as a command name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        const auto application = LinuxWorkspace::packagedApplication(text);
        if (!application) return 0;
        FUZZ_CHECK(LinuxWorkspace::isValidBundleIdentifier(*application));
        const auto scope = "0::/user.slice/user-1000.slice/app-flatpak-" + *application + "-4242.scope\n";
        FUZZ_CHECK(LinuxWorkspace::packagedApplication(scope) == application);
        // Lines before it that name no application change nothing.
        FUZZ_CHECK(LinuxWorkspace::packagedApplication("1:name=systemd:/init.scope\n" + scope) == application);
        return 0;
    }
    if (const auto parent = LinuxWorkspace::parentProcess(text)) FUZZ_CHECK(*parent >= 0);
    if (text.size() < 4) return 0;
    std::uint32_t raw = 0;
    std::memcpy(&raw, text.data(), 4);
    const ProcessID parent = static_cast<ProcessID>(raw % 4194305);  // the kernel's largest pid_max
    const std::string stat = "4243 (" + std::string(text.substr(4)) + ") S " + std::to_string(parent) +
                             " 4243 4243 0 -1 4194560 1005 0 0 0 3 1 0 0 20 0 1 0 52 9842688 1112\n";
    FUZZ_CHECK(LinuxWorkspace::parentProcess(stat) == parent);
    return 0;
}
