#pragma once
// One process's folder of <root>/proc, held open: its files are read relative to it, without
// walking the path again, and once the process ends (or a fixture's folder is removed) every
// reading fails, even when another process has taken the same pid since. So a reader that keeps
// one can tell "the same process" with a single call.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pellory::platform {

class ProcessFolder {
public:
    // None when the process is not there.
    static std::optional<ProcessFolder> open(pid_t pid, const std::filesystem::path& root = "/");
    ~ProcessFolder();
    ProcessFolder(ProcessFolder&& other) noexcept;
    ProcessFolder& operator=(ProcessFolder&& other) noexcept;
    ProcessFolder(const ProcessFolder&) = delete;
    ProcessFolder& operator=(const ProcessFolder&) = delete;

    // The target of a link in it ("exe"); none when unreadable or the process is gone.
    std::optional<std::string> link(const char* name) const;
    // Whether that link reads `target` now; false once the process is gone.
    bool linkReads(const char* name, std::string_view target) const;
    // A file of it, up to `limit` bytes; none when unreadable or the process is gone. Given `end`,
    // reading stops at the first read that brings it, for a caller that needs only what comes
    // before it (each read of another process's arguments reaches into its memory).
    std::optional<std::string> read(const char* name, std::size_t limit, std::optional<char> end = std::nullopt) const;

private:
    explicit ProcessFolder(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

}  // namespace pellory::platform
