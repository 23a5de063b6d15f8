#pragma once
// The program's plain-text activity log in the support folder: "pellory.log", the generation
// before the last rotation in "pellory-previous.log", and "running.marker" while a run is open.
// Noting never blocks on the disk: lines are stamped on the caller's thread and appended on a
// serial queue within a tenth of a second, at once after a quiet spell, else together with the
// others noted within a tenth of a second of the last hand-off (or at the end of a batch).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pellory::platform {
class SerialQueue;
}

namespace pellory {

class DiagnosticLog {
public:
    static constexpr std::uintmax_t rotateAtBytes = 524288;
    // The most a generation is read with: rotation keeps each near rotateAtBytes, so a larger
    // file was not written by the log; it is set aside when the log is read.
    static constexpr std::uint64_t largestFile = 8ull * 1024 * 1024;

    // Where the program keeps its log: $XDG_DATA_HOME/<bundle identifier>. The program makes one
    // log there and hands it to everything that notes.
    static std::filesystem::path defaultDirectory();

    // Creates no file yet.
    explicit DiagnosticLog(std::filesystem::path directory);
    // Lines still queued when the log goes away are dropped.
    ~DiagnosticLog();
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    const std::filesystem::path& directory() const;
    std::filesystem::path fileURL() const;
    std::filesystem::path previousFileURL() const;

    // Holds the hand-off of the lines this thread notes while it lives until it ends, so they go
    // to the writer together, after the work that noted them (a shortcut's press notes its binding
    // and then its action). Within another batch on the thread it does nothing.
    class Batch {
    public:
        explicit Batch(DiagnosticLog& log);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        DiagnosticLog* log_ = nullptr;
    };

    // Appends "yyyy-MM-dd HH:mm:ss.SSS [category] message" from any thread; never fails.
    // The file is plain text that users share: callers pass only redacted texts (never keys the
    // user typed; URLs through platform::redact::url, free text through platform::redact::text).
    void note(std::string_view category, std::string_view message);

    // Opens a run; false when the previous run left its marker (it did not end cleanly).
    bool beginSession();
    // Flushes, then removes the marker: the last step of quitting.
    void endSession();
    // Returns once every line noted before the call is written and synced to the disk.
    // Must not be called from the log's own queue.
    void flush();
    // The previous generation followed by the current one; missing and unreadable files count
    // as empty. A generation no read will take (larger than largestFile, not a file) is moved
    // aside, and a line of the log says so.
    std::string contents();
    std::uintmax_t sizeInBytes();
    // Deletes both generations; lines still queued go into a new file.
    void clear();

private:
    struct State;
    static thread_local const State* heldOnThisThread;
    void handOff(std::optional<std::chrono::nanoseconds> wait);

    // Declared first so it is destroyed last: queued appends then find the state gone.
    std::unique_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<State> state_;
};

}  // namespace pellory
