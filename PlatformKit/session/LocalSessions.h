#pragma once
// Who sits at the machine: logind's record of its sessions, one small key=value file each under
// <run>/systemd/sessions. Read from the files, without the bus, so that a root service can ask at
// each connection; every read is bounded, and a FIFO logind keeps beside them is never opened.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "PlatformKit/dispatch/Clock.h"

namespace pellory::platform {

// Whether `uid` has a graphical session on one of the machine's seats (a person at its desktop),
// open and not remote, as logind records it under `run` ("/run").
bool hasLocalGraphicalSession(const std::filesystem::path& run, uid_t uid);

// The same, each user's answer kept for a few seconds by the installed clock, so a flood of
// connections costs one look a user in that time. Safe from any thread.
class LocalGraphicalSessions {
public:
    static constexpr auto kept = std::chrono::seconds(5);
    explicit LocalGraphicalSessions(std::filesystem::path run) : run_(std::move(run)) {}
    bool has(uid_t uid);

private:
    std::filesystem::path run_;
    std::mutex mutex_;
    std::map<uid_t, std::pair<Uptime, bool>> answers_;
};

}  // namespace pellory::platform
