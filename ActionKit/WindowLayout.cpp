#include "ActionKit/WindowLayout.h"

#include <algorithm>

#include "PlatformKit/screens/Screens.h"

namespace pellory::WindowLayout {

std::optional<Rect> frame(WindowCommand command, const Rect& v, Size currentSize) {
    const double w = v.size.width;
    const double h = v.size.height;
    const double half = w * 0.5;
    const double vhalf = h * 0.5;
    const double third = w / 3;
    auto rect = [](double x, double y, double width, double height) { return Rect{{x, y}, {width, height}}; };
    switch (command) {
    case WindowCommand::leftHalf: return rect(v.minX(), v.minY(), half, h);
    case WindowCommand::rightHalf: return rect(v.maxX() - half, v.minY(), half, h);
    case WindowCommand::topHalf: return rect(v.minX(), v.maxY() - vhalf, w, vhalf);
    case WindowCommand::bottomHalf: return rect(v.minX(), v.minY(), w, vhalf);
    case WindowCommand::leftThird: return rect(v.minX(), v.minY(), third, h);
    case WindowCommand::centerThird: return rect(v.minX() + third, v.minY(), third, h);
    case WindowCommand::rightThird: return rect(v.maxX() - third, v.minY(), third, h);
    case WindowCommand::leftTwoThirds: return rect(v.minX(), v.minY(), third + third, h);
    case WindowCommand::rightTwoThirds: return rect(v.maxX() - (third + third), v.minY(), third + third, h);
    case WindowCommand::topLeftQuarter: return rect(v.minX(), v.maxY() - vhalf, half, vhalf);
    case WindowCommand::topRightQuarter: return rect(v.maxX() - half, v.maxY() - vhalf, half, vhalf);
    case WindowCommand::bottomLeftQuarter: return rect(v.minX(), v.minY(), half, vhalf);
    case WindowCommand::bottomRightQuarter: return rect(v.maxX() - half, v.minY(), half, vhalf);
    case WindowCommand::maximize: return v;
    case WindowCommand::center: {
        const double width = std::min(w, currentSize.width);
        const double height = std::min(h, currentSize.height);
        return rect(v.midX() - width * 0.5, v.midY() - height * 0.5, width, height);
    }
    case WindowCommand::nextDisplay:
    case WindowCommand::previousDisplay:
    case WindowCommand::restore: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::size_t> screen(const Rect& rect, const std::vector<Rect>& among) {
    std::optional<std::size_t> best;
    double bestArea = 0;
    for (std::size_t index = 0; index < among.size(); ++index) {
        const Rect& frame = among[index];
        const double width = std::min(rect.maxX(), frame.maxX()) - std::max(rect.minX(), frame.minX());
        const double height = std::min(rect.maxY(), frame.maxY()) - std::max(rect.minY(), frame.minY());
        if (width < 0 || height < 0) continue;
        const double area = width * height;
        if (area > bestArea) {
            best = index;
            bestArea = area;
        }
    }
    return best;
}

double primaryDisplayHeight() {
    auto screens = platform::screens()->screens();
    return screens.empty() ? 0 : screens.front().frame.size.height;
}

Rect cocoaFrame(const Rect& from, double primaryHeight) {
    return Rect{{from.origin.x, primaryHeight - from.maxY()}, from.size};
}

Rect accessibilityFrame(const Rect& from, double primaryHeight) { return cocoaFrame(from, primaryHeight); }

}  // namespace pellory::WindowLayout
