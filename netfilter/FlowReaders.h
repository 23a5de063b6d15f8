#pragma once
// Whose flows each client of the filter is given. The filter sees every user's connections, but a
// client learns no more than its user could read already: its own user's flows, and everyone's
// only when its user may read the system's own records, as the system journal allows (root, or a
// member of group adm or sudo).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "PlatformKit/codeidentity/PeerProcess.h"

namespace pellory::net {

struct FlowReader {
    std::optional<std::uint32_t> onlyUser;  // none: every user's flows

    static FlowReader everyone() { return {}; }
    static FlowReader user(std::uint32_t uid) { return {uid}; }
    // A flow whose owner is unknown is the system's, not any one user's.
    bool sees(std::optional<std::uint32_t> owner) const { return !onlyUser || owner == onlyUser; }
    friend bool operator==(const FlowReader&, const FlowReader&) = default;
};

// The groups that may read the system's own records ("adm", "sudo"), by id, as a group file's
// text lists them; malformed lines are skipped.
std::vector<gid_t> systemReaderGroups(std::string_view groupFileText);
// The same from the group file; none when it cannot be read. The file, not the name service,
// because these are the local system's own groups and the filter must not wait on a network
// directory while it answers.
std::vector<gid_t> systemReaderGroups(const std::filesystem::path& groupFile = "/etc/group");

// The reader for a client of user `uid` in `groups` (the kernel's record of its groups).
FlowReader readerFor(uid_t uid, std::span<const gid_t> groups, std::span<const gid_t> readerGroups);

}  // namespace pellory::net
