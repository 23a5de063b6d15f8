#include "PlatformKit/foundation/UserAccount.h"

#include "PlatformKit/foundation/Environment.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace pellory::platform {
namespace {

template <typename Read>
std::string fromEntry(Read read) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return read(entry);
}

}  // namespace

std::string loginShell() {
    std::string shell =
        fromEntry([](const passwd& entry) { return std::string(entry.pw_shell ? entry.pw_shell : ""); });
    return shell.empty() ? "/bin/sh" : shell;
}

std::string userName() {
    std::string name = fromEntry([](const passwd& entry) { return std::string(entry.pw_name ? entry.pw_name : ""); });
    if (name.empty()) name = environmentVariable("USER").value_or("");
    return name;
}

}  // namespace pellory::platform
