#pragma once
// The platform layer's geometry and the program's are the same shapes in different namespaces.
#include "CoreKit/Geometry.h"
#include "PlatformKit/foundation/Geometry.h"

namespace pellory {

inline Point fromPlatform(platform::Point point) { return {point.x, point.y}; }
inline Size fromPlatform(platform::Size size) { return {size.width, size.height}; }
inline Rect fromPlatform(const platform::Rect& rect) { return {fromPlatform(rect.origin), fromPlatform(rect.size)}; }

inline platform::Point toPlatform(Point point) { return {point.x, point.y}; }
inline platform::Size toPlatform(Size size) { return {size.width, size.height}; }
inline platform::Rect toPlatform(const Rect& rect) { return {toPlatform(rect.origin), toPlatform(rect.size)}; }

}  // namespace pellory
