#pragma once
// The running user's entry in the password database.
#include <string>

namespace pellory::platform {

// The user's login shell; "/bin/sh" when the entry names none or cannot be read, as login does.
std::string loginShell();
// The user's login name; $USER when the database has no entry for the user.
std::string userName();

}  // namespace pellory::platform
