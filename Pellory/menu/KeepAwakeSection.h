#pragma once
// "Keep Awake": the running session and a way to end it, or the ways to start one.
#include <memory>
#include <string>
#include <vector>

class QMenu;

namespace pellory {

class AwakeController;
class Toast;
struct MenuContext;

void appendKeepAwakeSection(QMenu& menu, const MenuContext& context, const std::shared_ptr<AwakeController>& awake,
                            Toast& toast);

namespace RunningApps {

struct Entry {
    std::string bundleID;
    std::string name;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// The running applications a user would pick, besides this one: each identifier once, by name
// without regard to case, names that compare equal in the order the system gave.
std::vector<Entry> userFacing();

}  // namespace RunningApps

}  // namespace pellory
