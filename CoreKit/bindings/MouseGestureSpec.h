#pragma once
// A drawn right-button gesture: its strokes in order. Read and written as stored, however many
// strokes; only isValid() judges them.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "CoreKit/bindings/GestureDirection.h"

namespace pellory {

struct MouseGestureSpec {
    static constexpr std::size_t maximumStrokes = 3;

    std::vector<GestureDirection> strokes;

    // 1 to maximumStrokes strokes, every one cardinal.
    bool isValid() const;
    std::string symbols() const;        // "←↑"
    std::string displayString() const;  // "Mouse ←↑"
    std::string spelledOut() const;     // "left, then up"

    friend bool operator==(const MouseGestureSpec&, const MouseGestureSpec&) = default;
};

}  // namespace pellory

template <>
struct std::hash<pellory::MouseGestureSpec> {
    std::size_t operator()(const pellory::MouseGestureSpec& spec) const noexcept;
};
