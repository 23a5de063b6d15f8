#include "Pellory/ui/style/DrawingCaches.h"

#include <QtGui/private/qfont_p.h>
#include <QPixmapCache>

#include "Pellory/ui/icons/Symbols.h"

namespace pellory {

void dropDrawingCaches() {
    QPixmapCache::clear();
    Symbols::dropDrawnLayers();
    // The engines a live font holds stay with it; the rest go, and with them the font files
    // they mapped.
    QFontCache::instance()->clear();
}

}  // namespace pellory
