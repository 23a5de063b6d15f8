#include "PlatformKitLinux/sway/SwayScreens.h"

#include "PlatformKitLinux/sway/SwayDesktop.h"

namespace pellory::platform::sway {

namespace outputIds {
namespace {

// An output's id for as long as it keeps its name.
std::uint32_t outputId(const std::string& name) {
    std::uint32_t hash = 2166136261U;
    for (const unsigned char c : name) hash = (hash ^ c) * 16777619U;
    return hash;
}

}  // namespace
}  // namespace outputIds

using namespace outputIds;

std::vector<ScreenInfo> screensFrom(const std::vector<Output>& outputs) {
    if (outputs.empty()) return {};
    std::vector<x11::Monitor> monitors;
    x11::WorkAreas areas;
    for (const auto& output : outputs) {
        monitors.push_back(x11::Monitor{outputId(output.name), output.frame.x == 0 && output.frame.y == 0, output.frame});
        areas.perMonitor.push_back(output.usable);
    }
    return x11::screensFrom(monitors, areas, outputs.front().frame);
}

SwayScreens::SwayScreens(std::shared_ptr<SwayDesktop> desktop) : desktop_(std::move(desktop)) {}

std::vector<ScreenInfo> SwayScreens::screens() {
    std::vector<Output> outputs;
    desktop_->read([&](const DesktopModel& model) { outputs = model.outputs; });
    return screensFrom(outputs);
}

std::optional<ScreenInfo> SwayScreens::mainScreen() {
    const auto model = desktop_->model();
    const auto all = screensFrom(model.outputs);
    if (all.empty()) return std::nullopt;
    if (const Output* focused = model.focusedOutput())
        for (const auto& screen : all)
            if (screen.id == outputId(focused->name)) return screen;
    return all.front();
}

}  // namespace pellory::platform::sway
