// Window and root-window properties as the X11 backends decode them: WM_CLASS, _NET_WM_PID,
// _NET_WM_STATE, _NET_FRAME_EXTENTS, _NET_WORKAREA and the per-monitor work areas. Any client sets
// these, so whatever they hold, a decoded value is what the bytes say or nothing: a process is
// positive, every box and decoration fits a screen, and a monitor's visible part lies inside it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "PlatformKitLinux/x11/Layout.h"
#include "PlatformKitLinux/x11/Properties.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform;
using namespace pellory::platform::x11;

namespace {

bool fitsScreen(const Box& box) {
    return box.x >= 0 && box.y >= 0 && box.width >= 0 && box.height >= 0 &&
           static_cast<std::uint32_t>(box.x) <= largestCoordinate &&
           static_cast<std::uint32_t>(box.y) <= largestCoordinate &&
           static_cast<std::uint32_t>(box.width) <= largestCoordinate &&
           static_cast<std::uint32_t>(box.height) <= largestCoordinate;
}

bool sameBox(const Box& box, const std::uint32_t* values) {
    return static_cast<std::uint32_t>(box.x) == values[0] && static_cast<std::uint32_t>(box.y) == values[1] &&
           static_cast<std::uint32_t>(box.width) == values[2] && static_cast<std::uint32_t>(box.height) == values[3];
}

bool inside(const Box& part, const Box& whole) {
    return part.x >= whole.x && part.y >= whole.y && part.x + part.width <= whole.x + whole.width &&
           part.y + part.height <= whole.y + whole.height;
}

// A RandR monitor: 16-bit signed position, 16-bit size.
Box monitorBox(const std::uint8_t* bytes) {
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0;
    std::memcpy(&x, bytes, 2);
    std::memcpy(&y, bytes + 2, 2);
    std::memcpy(&width, bytes + 4, 2);
    std::memcpy(&height, bytes + 6, 2);
    return Box{x, y, width, height};
}

}  // namespace

// The first byte picks the format, the second the current desktop, the next eight a monitor;
// the rest is the property's value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return 0;
    const std::uint8_t formats[] = {8, 16, 32};
    const std::uint8_t format = formats[data[0] % 3];
    const std::size_t desktop = data[1];
    const Box monitor = monitorBox(data + 2);
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 10, size - 10);

    const auto asFormat = cardinalsOf(format, bytes);
    if (format != 32) FUZZ_CHECK(asFormat.empty());
    const auto values = cardinalsOf(32, bytes);
    FUZZ_CHECK(values.size() == bytes.size() / 4);
    FUZZ_CHECK(values.empty() || std::memcmp(values.data(), bytes.data(), values.size() * 4) == 0);

    // WM_CLASS: two strings without NULs that, written back, read the same.
    const auto names = windowClassOf(bytes);
    FUZZ_CHECK(names.instance.find('\0') == std::string::npos);
    FUZZ_CHECK(names.className.find('\0') == std::string::npos);
    FUZZ_CHECK(bytes.starts_with(names.instance));
    if (bytes.size() > names.instance.size())
        FUZZ_CHECK(bytes.substr(names.instance.size() + 1).starts_with(names.className));
    else
        FUZZ_CHECK(names.className.empty());
    std::string written = names.instance;
    written += '\0';
    written += names.className;
    written += '\0';
    const auto again = windowClassOf(written);
    FUZZ_CHECK(again.instance == names.instance && again.className == names.className);

    // _NET_WM_PID.
    if (const auto process = processOf(values)) {
        FUZZ_CHECK(*process > 0);
        FUZZ_CHECK(static_cast<std::uint32_t>(*process) == values.front());
    } else {
        FUZZ_CHECK(values.empty() || values.front() == 0 || values.front() > 0x7fffffffu);
    }

    // _NET_WM_STATE: the first four values name the states, the rest is the window's list.
    if (values.size() >= 4) {
        const StateAtoms atoms{values[0], values[1], values[2], values[3]};
        const std::span<const std::uint32_t> list(values.begin() + 4, values.end());
        const auto state = windowStateOf(list, atoms);
        const auto has = [&](std::uint32_t atom) { return atom != 0 && std::ranges::count(list, atom) > 0; };
        FUZZ_CHECK(state.hidden == has(atoms.hidden));
        FUZZ_CHECK(state.maximizedVertically == has(atoms.maximizedVertically));
        FUZZ_CHECK(state.maximizedHorizontally == has(atoms.maximizedHorizontally));
        FUZZ_CHECK(state.fullscreen == has(atoms.fullscreen));
    }

    // _NET_FRAME_EXTENTS.
    const auto extents = frameExtentsOf(values);
    FUZZ_CHECK(fitsScreen(Box{extents.left, extents.right, extents.top, extents.bottom}));
    if (values.size() >= 4 &&
        std::all_of(values.begin(), values.begin() + 4, [](std::uint32_t value) { return value <= largestCoordinate; }))
        FUZZ_CHECK(sameBox(Box{extents.left, extents.right, extents.top, extents.bottom}, values.data()));

    // _NET_WORKAREA and the per-monitor areas, then the part of a monitor they leave to windows.
    WorkAreas areas;
    areas.whole = workAreaOf(values, desktop);
    if (areas.whole) {
        FUZZ_CHECK(desktop < values.size() / 4);
        FUZZ_CHECK(fitsScreen(*areas.whole));
        FUZZ_CHECK(sameBox(*areas.whole, values.data() + 4 * desktop));
    }
    areas.perMonitor = workAreasPerMonitorOf(values);
    FUZZ_CHECK(areas.perMonitor.size() <= values.size() / 4);
    for (const auto& box : areas.perMonitor) FUZZ_CHECK(fitsScreen(box));

    const auto visible = visibleBox(monitor, areas);
    if (!monitor.isEmpty()) FUZZ_CHECK(inside(visible, monitor));
    const auto screens = screensFrom({Monitor{1, true, monitor}}, areas, Box{0, 0, 0xFFFF, 0xFFFF});
    FUZZ_CHECK(!screens.empty());
    for (const auto& screen : screens) {
        FUZZ_CHECK(screen.visibleFrame.size.width <= screen.frame.size.width);
        FUZZ_CHECK(screen.visibleFrame.size.height <= screen.frame.size.height);
    }
    return 0;
}
