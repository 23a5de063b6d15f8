#include "Pellory/ui/style/ImageReadingWarmup.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include "PlatformKit/dispatch/GlobalQueue.h"

namespace pellory {

void warmImageReading() {
    // QImage and QImageReader may be used off the main thread; QPixmap may not, so the style's own
    // pixmaps still load on it, only without the plugins' loading.
    platform::GlobalQueue::shared(platform::Qos::utility).async([] {
        QImageReader::supportedImageFormats();
        QImage dot(1, 1, QImage::Format_ARGB32);
        dot.fill(0);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        dot.save(&buffer, "PNG");
        buffer.close();
        QImage::fromData(bytes);
    });
}

}  // namespace pellory
