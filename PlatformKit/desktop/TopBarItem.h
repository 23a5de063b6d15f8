#pragma once
// The program's status item where the desktop shows no tray but a top bar of its own draws it:
// GNOME Shell's, through Pellory's extension. The program sends what the item shows, its menu
// among it, and hears the entry the user chose there. Main thread; nothing here waits.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/Signal.h"

namespace pellory::platform {

// One entry of the item's menu, in the top level (parent 0) or in a submenu listed before it.
struct TopBarEntry {
    enum class Kind { item, check, separator, submenu };
    int id = 0;  // positive, once in the menu
    int parent = 0;
    Kind kind = Kind::item;
    std::string label;  // a separator's titles its section; empty for none
    bool enabled = true;
    bool checked = false;
    friend bool operator==(const TopBarEntry&, const TopBarEntry&) = default;
};

struct TopBarContent {
    std::string icon;  // a name of the icon theme beginning com.veskor.pellory; empty for the usual one
    std::string text;  // beside the icon; empty for none
    bool dimmed = false;
    std::vector<TopBarEntry> entries;
    friend bool operator==(const TopBarContent&, const TopBarContent&) = default;
};

class TopBarItem {
public:
    // Both called on the main queue.
    struct Handlers {
        std::function<void(int id)> chosen;
        std::function<void()> opening;  // the menu opens: the program may send it afresh
    };

    virtual ~TopBarItem() = default;
    // Whether the top bar shows the item, as last known.
    virtual bool shows() const = 0;
    // Sends what the item shows; the latest sent wins, and it is sent again should the top bar's
    // drawer restart.
    virtual void show(TopBarContent content) = 0;
    virtual void setHandlers(Handlers handlers) = 0;

    // Emitted on the main queue after shows() may have changed (the drawer came or went).
    Signal<> showsChanged;
};

// The installed one; nothing where the desktop has no such top bar.
std::shared_ptr<TopBarItem> topBarItem();
void installTopBarItem(std::shared_ptr<TopBarItem> item);

}  // namespace pellory::platform
