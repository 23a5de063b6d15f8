#pragma once
// Empties the system's DNS cache: the resolver's own command, run as an administrator through
// pkexec and its password prompt. The command is fixed here; nothing a caller gives goes into it.
// The cache is systemd-resolved's: without it (Debian's default) each program asks the name
// servers itself and nothing keeps answers to empty.
#include "devtools/Notes.h"

#include <filesystem>
#include <string>
#include <variant>

namespace pellory::DNSCache {

// What is shown to the user, and what runs under pkexec.
inline constexpr const char* command = "resolvectl flush-caches";

struct Flushed {
    friend bool operator==(const Flushed&, const Flushed&) = default;
};
struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct Failed {
    std::string message;  // may be empty
    friend bool operator==(const Failed&, const Failed&) = default;
};
// No systemd-resolved runs here, so there is no cache; nothing was run.
struct NoCache {
    friend bool operator==(const NoCache&, const NoCache&) = default;
};
using Result = std::variant<Flushed, Cancelled, Failed, NoCache>;

inline constexpr std::string_view noCacheText =
    "There is no DNS cache to empty: systemd-resolved does not run on this computer, so each program asks the "
    "name servers in /etc/resolv.conf itself and nothing keeps their answers.";

// Whether systemd-resolved runs under `root` (its own resolv.conf is there) with its tool; reads a
// file, so off the main thread.
bool hasCache(const std::filesystem::path& root = "/", const std::filesystem::path& resolvectl = "/usr/bin/resolvectl");

// Blocks until the prompt and the command have ended, with no time limit: the user may leave the
// prompt open as long as they like.
Result flush(const NoteSink& notes = {}, const std::filesystem::path& pkexec = "/usr/bin/pkexec",
             const std::filesystem::path& resolvectl = "/usr/bin/resolvectl", const std::filesystem::path& root = "/");

}  // namespace pellory::DNSCache
