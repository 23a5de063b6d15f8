#pragma once
// The running applications a user would pick from the menu. Reading them scans every process, so
// the menu shows the list last read, read again on a worker each time the menu opens.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Main thread only; the reads run on the shared pool.
class RunningAppsList : public std::enable_shared_from_this<RunningAppsList> {
public:
    // Nothing until the first read has answered.
    const std::optional<std::vector<RunningApps::Entry>>& entries() const { return entries_; }
    // Reads the list again on a worker. A read asked for while one runs follows it, so the answer
    // is never older than the request.
    void refresh();

    // Emitted on the main thread when an answer changed the list.
    platform::Signal<> changed;

private:
    void answered(std::vector<RunningApps::Entry> entries);

    std::optional<std::vector<RunningApps::Entry>> entries_;
    bool reading_ = false;
    bool readAgain_ = false;
};

}  // namespace pellory
