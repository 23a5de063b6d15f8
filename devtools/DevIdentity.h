#pragma once
// The global git identity, the ssh public keys in ~/.ssh and the keys the ssh agent offers, read
// without changing anything; and the writing of a new global identity through git itself.
#include "PlatformKit/dispatch/Clock.h"
#include "devtools/Notes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pellory {

struct DevIdentity {
    std::optional<std::string> gitName;
    std::optional<std::string> gitEmail;
    std::vector<std::string> publicKeys;
    std::vector<std::string> agentKeys;
    std::optional<std::string> agentSocket;

    std::string sshSummary() const;

    // ~/.gitconfig, then git's XDG file (~/.config/git/config unless XDG_CONFIG_HOME moves it).
    static std::vector<std::filesystem::path> globalConfigURLs(const std::filesystem::path& home);
    // Everything but the agent's keys, which need a program run.
    static DevIdentity read(const std::filesystem::path& home);
    static std::pair<std::optional<std::string>, std::optional<std::string>> parseGitConfig(std::string_view text);
    static std::vector<std::string> publicKeyNames(const std::filesystem::path& home);
    // Empty on any failure: no agent, no ssh-add, or no answer within the time-out.
    static std::vector<std::string> askAgent(platform::Duration timeout,
                                             const std::filesystem::path& sshAdd = "/usr/bin/ssh-add");
    static std::vector<std::string> parseAgentKeys(std::string_view text);

    friend bool operator==(const DevIdentity&, const DevIdentity&) = default;
};

namespace GitIdentity {

struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct Set {
    friend bool operator==(const Set&, const Set&) = default;
};
using Result = std::variant<Failed, Set>;

// A name or address that begins with "-" is refused: git would read it as an option.
bool isValidName(std::string_view name);
bool isValidEmail(std::string_view email);
// Runs `git config --global` twice, the values as single arguments. Blocks until git has ended.
Result set(std::string_view name, std::string_view email, const NoteSink& notes = {},
           const std::filesystem::path& git = "/usr/bin/git");

}  // namespace GitIdentity
}  // namespace pellory
