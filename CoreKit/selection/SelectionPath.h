#pragma once
// Whether a selected text names a file or folder, and what is there. Resolution tolerates what
// people select along with a path (quotes, trailing punctuation, shell escapes, "~", file URLs)
// and never touches the disk; the disk lookups are separate, one of them bounded by a timeout.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pellory::platform {
class GlobalQueue;
}

namespace pellory {

struct SelectionPath {
    enum class Kind { folder, file };

    struct Target {
        std::string path;
        Kind kind = Kind::folder;
        friend bool operator==(const Target&, const Target&) = default;
    };

    using KindLookup = std::function<std::optional<Kind>(const std::string& path)>;
    using KindCompletion = std::function<void(std::optional<Kind>)>;

    // In UTF-8 bytes: the longest text resolve looks at; a resolved path must stay below it.
    static constexpr std::size_t maxPathLength = 1024;

    static std::string_view rawValue(Kind kind);
    static std::optional<Kind> kindNamed(std::string_view rawValue);

    // The absolute path the text names, or nothing.
    static std::optional<std::string> resolve(std::string_view text, std::string_view home);
    static std::optional<Target> target(std::string_view text, std::string_view home, const KindLookup& kind);

    // Asks the file system synchronously; follows a symbolic link at the last component.
    static std::optional<Kind> kindOnDisk(const std::string& path);

    // Runs `lookUp` on the selection-path queue and calls `completion` exactly once, on that
    // queue's thread: with the lookup's answer, or with nothing once `timeoutSeconds` have
    // passed on the installed clock. A lookup that outlives the timeout runs to its end and its
    // answer is dropped.
    static void kindOffMain(std::string path, double timeoutSeconds, KindLookup lookUp, KindCompletion completion);
    static void kindOffMain(std::string path, double timeoutSeconds, KindCompletion completion);

    // The concurrent "com.veskor.pellory.selection-path" queue (user-initiated), created on
    // first use and kept for the life of the process.
    static platform::GlobalQueue& diskQueue();
};

}  // namespace pellory
