#pragma once
// For test programs started as root that must act as another user: the kernel's record of a
// socket's or a process's user is all the code under test reads, so the user needs no account.
#include <sys/types.h>

#include <expected>
#include <string>

namespace pellory::platform::testing {

// Whether this process may take on another user.
bool canBecomeAnotherUser();

// Makes this process `uid` and `gid` for good, with no supplementary groups, and keeps its /proc
// entry its own (a change of user would otherwise leave it root's); the sentence when it cannot.
// Call it while the process has one thread.
std::expected<void, std::string> becomeUser(uid_t uid, gid_t gid);

}  // namespace pellory::platform::testing
