#pragma once
// The program's status item in GNOME Shell's top bar, drawn by Pellory's extension (GNOME shows
// no tray): what the item shows goes to the extension on a queue of its own, the latest winning,
// and again each time the extension comes back; the entries chosen and the menu's opening come
// back on the main queue.
#include <memory>

#include "PlatformKit/desktop/TopBarItem.h"

namespace pellory::platform::gnome {

class ShellExtension;

class GnomeTopBarItem : public TopBarItem {
public:
    explicit GnomeTopBarItem(std::shared_ptr<ShellExtension> extension);
    ~GnomeTopBarItem() override;

    bool shows() const override;
    void show(TopBarContent content) override;
    void setHandlers(Handlers handlers) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform::gnome
