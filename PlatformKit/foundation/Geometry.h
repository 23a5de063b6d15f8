#pragma once
// A point in points; which space it is in (screen space y up, accessibility space y down) is
// said where it is used.
namespace pellory::platform {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace pellory::platform
