#pragma once
// An icon engine that only paints: each pixmap is its painting at the size asked for.
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace pellory {

class PaintedIconEngine : public QIconEngine {
public:
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
};

}  // namespace pellory
