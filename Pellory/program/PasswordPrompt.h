#pragma once
// The owner's login-password prompt: a small modal dialog that says what the password is for.
#include <functional>
#include <optional>
#include <string>

namespace pellory {

// `answer` gets the typed password, or nothing when the owner cancelled. Main thread.
void askLoginPassword(const std::string& reason, const std::string& prompt,
                      const std::function<void(std::optional<std::string>)>& answer);

}  // namespace pellory
