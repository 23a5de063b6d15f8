#pragma once
// The running applications a user would pick from the menu. Reading them scans every process, so
// the menu shows the list last read, read again on a worker each time the menu opens.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace RunningApps {

struct Entry {
    std::string bundleID;
    std::string name;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Of `running`, the applications a user would pick, besides `excluding`: those with a desktop entry
// and a name, each identifier once, by name without regard to case, names that compare equal in
// the order given.
std::vector<Entry> pickable(const std::vector<platform::RunningApplication>& running, std::string_view excluding = {});

// The running applications a user would pick, besides this one (see pickable). Scans every
// process: never on the main thread.
std::vector<Entry> userFacing();

}  // namespace RunningApps

// Main thread only; the reads run on a work queue of the list's own.
class RunningAppsList {
public:
    // Nothing until the first read has answered.
    const std::optional<std::vector<RunningApps::Entry>>& entries() const { return entries_; }
    // Reads the list again on a worker. A read asked for while one runs follows it, so the answer
    // is never older than the request; reads asked in a burst cost one.
    void refresh();

    // Emitted on the main thread when an answer changed the list.
    platform::Signal<> changed;

private:
    void answered(std::vector<RunningApps::Entry> entries);

    std::optional<std::vector<RunningApps::Entry>> entries_;
    platform::Answers reads_{"com.veskor.pellory.running-apps", platform::Qos::userInitiated,
                             platform::Answers::Policy::latestWins};
};

}  // namespace pellory
