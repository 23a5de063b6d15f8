#pragma once
// Empties the system's DNS cache: the resolver's own command, run as an administrator through
// pkexec and its password prompt. The command is fixed here; nothing a caller gives goes into it.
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
using Result = std::variant<Flushed, Cancelled, Failed>;

// Blocks until the prompt and the command have ended, with no time limit: the user may leave the
// prompt open as long as they like.
Result flush(const NoteSink& notes = {}, const std::filesystem::path& pkexec = "/usr/bin/pkexec",
             const std::filesystem::path& resolvectl = "/usr/bin/resolvectl");

}  // namespace pellory::DNSCache
