#pragma once
// The identity a program carries in its own file: signing team, bundle identifier and build.
// Linux signs nothing, so each program declares this record once and its peers read it from the
// executable on disk. The record lives in its own ELF section: "PelloryCodeIdentity/1", NUL, then
// "team=…", "identifier=…" and "build=…", each ended by a NUL.
//
// Declare it once per program, at namespace scope in one of the program's own source files:
//     PELLORY_DECLARE_CODE_IDENTITY("com.veskor.pellory", "1");
// The team comes from the build setting PELLORY_TEAM_ID (a compile definition holding a quoted
// text); left empty, the build has no team, as an unsigned build has none. A second declaration
// in one program fails to link.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellory::platform {

struct EmbeddedIdentity {
    std::string team;  // empty for a build without a team
    std::string identifier;
    std::string build;

    friend bool operator==(const EmbeddedIdentity&, const EmbeddedIdentity&) = default;
};

inline constexpr std::string_view embeddedIdentitySection = ".pellory_identity";
// The record's first bytes; a NUL follows.
inline constexpr std::string_view embeddedIdentityMagic = "PelloryCodeIdentity/1";
// A record larger than this is refused: ours are a few dozen bytes.
inline constexpr std::size_t maxEmbeddedIdentitySize = 4096;

// The record in the ELF executable at `executable`; nothing when the file is not a 64-bit
// little-endian executable, is malformed, or carries no well-formed record.
std::optional<EmbeddedIdentity> readEmbeddedIdentity(const std::filesystem::path& executable);
// The same for an ELF image already in memory.
std::optional<EmbeddedIdentity> parseEmbeddedIdentity(std::span<const std::uint8_t> image);
// The running program's record, read from the file the process was started from.
std::optional<EmbeddedIdentity> ownEmbeddedIdentity();

namespace detail {

consteval bool isTeamSetting(std::string_view team) {
    if (team.empty()) return true;
    if (team.size() != 10) return false;
    for (char c : team)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

consteval bool isIdentifierSetting(std::string_view identifier) {
    if (identifier.empty()) return false;
    for (char c : identifier)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.'))
            return false;
    return true;
}

consteval bool isBuildSetting(std::string_view build) {
    bool partEmpty = true;
    for (char c : build) {
        if (c == '.') {
            if (partEmpty) return false;
            partEmpty = true;
        } else if (c >= '0' && c <= '9') {
            partEmpty = false;
        } else {
            return false;
        }
    }
    return !partEmpty;
}

}  // namespace detail
}  // namespace pellory::platform

#ifndef PELLORY_TEAM_ID
#define PELLORY_TEAM_ID ""
#endif

// The record with an explicit team; programs use PELLORY_DECLARE_CODE_IDENTITY. A malformed
// value stops the build rather than producing a program that no peer would accept.
#define PELLORY_DECLARE_CODE_IDENTITY_FOR_TEAM(team, identifier, build)                                             \
    static_assert(::pellory::platform::detail::isTeamSetting(team),                                                 \
                  "The team identifier must be empty or 10 characters of 0-9 and A-Z.");                            \
    static_assert(::pellory::platform::detail::isIdentifierSetting(identifier),                                     \
                  "The identifier must be ASCII letters, digits, '-' and '.'.");                                    \
    static_assert(::pellory::platform::detail::isBuildSetting(build),                                               \
                  "The build must be dot-separated runs of digits.");                                               \
    extern "C" [[gnu::section(".pellory_identity"), gnu::used, gnu::retain]] const char pelloryEmbeddedIdentity[] = \
        "PelloryCodeIdentity/1\0team=" team "\0identifier=" identifier "\0build=" build

#define PELLORY_DECLARE_CODE_IDENTITY(identifier, build) \
    PELLORY_DECLARE_CODE_IDENTITY_FOR_TEAM(PELLORY_TEAM_ID, identifier, build)
