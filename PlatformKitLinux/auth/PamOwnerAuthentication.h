#pragma once
// Owner authentication by the current user's own login password, checked by PAM on a thread of
// its own. The service is the program's "pellory" when installed, else the system's "login". PAM
// asks for the password through the program's prompt; every copy of it is wiped after use.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/auth/OwnerAuthentication.h"

namespace pellory::platform {

class PamOwnerAuthentication final : public OwnerAuthentication {
public:
    // Gives the password to PAM, from any thread and once; nothing means the owner cancelled.
    using Answer = std::function<void(std::optional<std::string> password)>;
    // Shows the prompt; called on the main queue with the request's reason and PAM's own
    // prompt text. An answer dropped without being called counts as cancelled.
    using AskPassword = std::function<void(const std::string& reason, const std::string& prompt, Answer answer)>;

    struct Options {
        std::vector<std::string> services = {"pellory", "login"};
        std::vector<std::filesystem::path> configDirectories = {"/etc/pam.d", "/usr/lib/pam.d"};
        std::string user;  // empty: the account this process runs as
    };

    explicit PamOwnerAuthentication(AskPassword ask);
    PamOwnerAuthentication(AskPassword ask, Options options);

    Availability availability() override;
    void authenticate(std::string reason, Completion done) override;

    // The first of the services that has a file in a configuration directory.
    std::optional<std::string> service() const;

private:
    std::string user() const;

    AskPassword ask_;
    Options options_;
};

}  // namespace pellory::platform
