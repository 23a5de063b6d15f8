#pragma once
// "network-seen.json": the seen store on disk. A missing file reads as an empty store; a file
// that cannot be read or does not decode is moved aside as network-seen.corrupt-<seconds> (never
// over another file) and noted, and while that fails nothing is saved over it; saving is atomic
// and a failure leaves the last good file in place.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Clock.h"
#include "netshared/SeenStore.h"

namespace pellory {
class DiagnosticLog;
}

namespace pellory::net {

class SeenFile {
public:
    static constexpr std::string_view fileName = "network-seen.json";
    // The most the file is read with: a full store (every program kept with every host, its path
    // and hexadecimal form at their longest) encodes to about 100 MB; anything larger was not
    // written by the monitor and is moved aside like an undecodable file.
    static constexpr std::uint64_t largestFile = 128ull * 1024 * 1024;

    explicit SeenFile(std::filesystem::path url, DiagnosticLog* log = nullptr);
    const std::filesystem::path& url() const { return url_; }

    // Never fails.
    SeenStore load() const;
    // Hands the store to the file writer and returns at once; a failure is noted on the main
    // thread while this file still exists.
    void save(const SeenStore& store) const;

private:
    bool moveUnreadableAside() const;

    std::filesystem::path url_;
    DiagnosticLog* log_;
    // The file could not be read nor moved aside: no save replaces it until it is moved.
    mutable bool keepsUnreadable_ = false;
    // The writer's answers; mutable as saving changes nothing a reader of this file sees.
    mutable platform::Answers saves_;
};

// Keeps saves of a changing store to at most one per interval: the first change after a save
// schedules the next one an interval later, and later changes never push it further. flush()
// saves what is pending at once (at quit, or when monitoring stops). Main thread only.
class SeenSaveThrottle {
public:
    static constexpr platform::Duration standardInterval = std::chrono::seconds(30);

    explicit SeenSaveThrottle(std::function<void()> save, platform::Duration interval = standardInterval);
    ~SeenSaveThrottle();
    SeenSaveThrottle(const SeenSaveThrottle&) = delete;
    SeenSaveThrottle& operator=(const SeenSaveThrottle&) = delete;

    void changed();
    bool isPending() const { return pending_ != nullptr; }
    void flush();

private:
    std::function<void()> save_;
    platform::Duration interval_;
    std::shared_ptr<platform::Cancellable> pending_;
};

}  // namespace pellory::net
