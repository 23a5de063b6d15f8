#pragma once
// The monitors of a GNOME session and their work areas (the monitor less the top bar and any
// panels), as the shell extension gives them; none while the extension is not running. Views ask
// on the main thread, so the answer is the copy read (off it) when the extension appeared and
// whenever it says monitors or work areas changed. The main screen is the focused window's
// monitor, as the extension's focus changes say, else the primary.
#include <memory>

#include "PlatformKit/screens/Screens.h"

namespace pellory::platform::gnome {

class ShellExtension;
struct Monitor;
struct ShellRect;

// The monitors in screen space (y up from the primary's bottom-left); ids count from 1 in the
// shell's order, the primary first.
std::vector<ScreenInfo> screensOf(const std::vector<Monitor>& monitors);
// A rectangle from the shell's space (y down from the primary's top-left) into screen space.
Rect screenRect(const ShellRect& rect, double primaryHeight);

class GnomeScreens final : public Screens {
public:
    explicit GnomeScreens(std::shared_ptr<ShellExtension> extension);
    ~GnomeScreens() override;
    GnomeScreens(const GnomeScreens&) = delete;
    GnomeScreens& operator=(const GnomeScreens&) = delete;

    std::vector<ScreenInfo> screens() override;
    std::optional<ScreenInfo> mainScreen() override;
    bool placesPanels() const override { return true; }
    void placePanel(const std::string& title, const PanelPlacement& placement) override;
    // Asks the extension, off the main thread; nothing without it.
    void locatePointer(std::function<void(std::optional<Point>)> answer) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform::gnome
