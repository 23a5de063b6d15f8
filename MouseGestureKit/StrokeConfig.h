#pragma once
// The two distances, in points, that decide whether a drawn path is a gesture.
namespace pellory {

struct StrokeConfig {
    // How far the path must stray from its first point before anything counts.
    double minimumTravel = 30;
    // How far from the last classified point a sample must be to start or extend a stroke.
    double minimumSegment = 18;

    friend bool operator==(const StrokeConfig&, const StrokeConfig&) = default;
};

}  // namespace pellory
