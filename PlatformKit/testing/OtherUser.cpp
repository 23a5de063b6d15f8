#include "PlatformKit/testing/OtherUser.h"

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellory::platform::testing {

bool canBecomeAnotherUser() { return ::geteuid() == 0; }

std::expected<void, std::string> becomeUser(uid_t uid, gid_t gid) {
    const auto failed = [](const char* step) {
        return std::unexpected(std::string("This process could not become another user: ") + step + " failed (" +
                               std::strerror(errno) + ").");
    };
    // Groups first: dropping the user first would leave no right to change them.
    if (::setgroups(0, nullptr) != 0) return failed("setgroups");
    if (::setresgid(gid, gid, gid) != 0) return failed("setresgid");
    if (::setresuid(uid, uid, uid) != 0) return failed("setresuid");
    if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) return failed("prctl");
    return {};
}

}  // namespace pellory::platform::testing
