#include "CoreKit/bindings/MouseGestureSpec.h"

#include <algorithm>

namespace pellory {

bool MouseGestureSpec::isValid() const {
    return !strokes.empty() && strokes.size() <= maximumStrokes &&
           std::all_of(strokes.begin(), strokes.end(), [](GestureDirection d) { return isCardinal(d); });
}

std::string MouseGestureSpec::symbols() const {
    std::string text;
    for (auto stroke : strokes) text += arrow(stroke);
    return text;
}

std::string MouseGestureSpec::displayString() const { return "Mouse " + symbols(); }

std::string MouseGestureSpec::spelledOut() const {
    std::string text;
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        if (i > 0) text += ", then ";
        text += name(strokes[i]);
    }
    return text;
}

}  // namespace pellory

std::size_t std::hash<pellory::MouseGestureSpec>::operator()(const pellory::MouseGestureSpec& spec) const noexcept {
    std::size_t seed = spec.strokes.size();
    for (auto stroke : spec.strokes) seed = seed * 31 + static_cast<std::size_t>(stroke) + 1;
    return seed;
}
