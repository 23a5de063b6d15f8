#pragma once
// Between screen space (y up from the primary screen's bottom-left) and Qt's desktop
// coordinates (y down from the top-left). Main thread only: it reads the primary screen.
#include <QRectF>

#include "CoreKit/foundation/Geometry.h"

namespace pellory::ScreenGeometry {

QRectF toQt(const Rect& rect);
Rect fromQt(const QRectF& rect);

}  // namespace pellory::ScreenGeometry
