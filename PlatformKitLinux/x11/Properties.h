#pragma once
// Window and root-window properties decoded from the bytes the X server hands over, as the window
// backends read them. Any client can set these, so nothing here trusts a value: a number that is
// no process, or a box or decoration that no X screen could hold, reads as absent.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKitLinux/x11/Layout.h"

namespace pellory::platform::x11 {

struct WindowClassHint {
    std::string instance;
    std::string className;
};
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};
struct WindowState {
    bool hidden = false;
    bool maximizedVertically = false;
    bool maximizedHorizontally = false;
    bool fullscreen = false;
};
// The atoms of the _NET_WM_STATE members read.
struct StateAtoms {
    std::uint32_t hidden = 0, maximizedVertically = 0, maximizedHorizontally = 0, fullscreen = 0;
};

// The largest coordinate or size of an X screen.
inline constexpr std::uint32_t largestCoordinate = 0xFFFF;

// A format-32 property's values (CARDINAL, WINDOW, ATOM); none in any other format. A trailing
// part shorter than a value is dropped.
std::vector<std::uint32_t> cardinalsOf(std::uint8_t format, std::string_view bytes);
// WM_CLASS (STRING, format 8): the instance, then the class, each ended by a NUL.
WindowClassHint windowClassOf(std::string_view bytes);
WindowState windowStateOf(std::span<const std::uint32_t> atoms, const StateAtoms& names);
// _NET_WM_PID: nothing when unset, zero or beyond what a process number can be.
std::optional<ProcessID> processOf(std::span<const std::uint32_t> values);
// _NET_FRAME_EXTENTS: left, right, top, bottom; none when any is missing or beyond a screen.
FrameExtents frameExtentsOf(std::span<const std::uint32_t> values);
// _NET_WORKAREA's box for `desktop` (four values per desktop), and _GTK_WORKAREAS_D<n>'s box per
// monitor; a box beyond a screen is left out.
std::optional<Box> workAreaOf(std::span<const std::uint32_t> values, std::size_t desktop);
std::vector<Box> workAreasPerMonitorOf(std::span<const std::uint32_t> values);

}  // namespace pellory::platform::x11
