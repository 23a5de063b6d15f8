#pragma once
// Which process owns one new socket flow: its pid, start time, executable, name and the signing
// identity its program carries. The start time is the socket table's own reading, so both flow
// sources of the program name a process by the same (pid, start) pair.
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pellory::net::Identity {

struct Result {
    std::int32_t pid = 0;  // 0 when it cannot be learnt
    double startedAt = 0;  // whole seconds since 1970; 0 when unreadable
    std::string path;      // empty when unreadable
    std::string name;      // empty when none is found
    std::optional<std::string> signingIdentifier;
    std::optional<std::string> teamIdentifier;
    // The program carries a signing identity; its signature was not checked, so this is no trust.
    bool isVerified = false;

    friend bool operator==(const Result&, const Result&) = default;
};

// The owner `pid` as <root>/proc shows it; the empty result for a pid of 0 or below. A process
// gone meanwhile keeps what was read before it went.
Result of(std::int32_t pid, const std::filesystem::path& root = "/");

// The same readings for a stream of flows, keeping the identity each executable file carries, by
// its device, inode, size and last change (a bounded number of files). The process's own files are read each time, so a
// pid used again or a program started in place of another is named afresh. Any thread.
class Reader {
public:
    static constexpr std::size_t rememberedFiles = 256;

    explicit Reader(std::filesystem::path root = "/");
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Result of(std::int32_t pid);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pellory::net::Identity
