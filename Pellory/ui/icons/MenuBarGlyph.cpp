#include "Pellory/ui/icons/MenuBarGlyph.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <cmath>

#include "Pellory/ui/icons/PaintedIconEngine.h"

namespace pellory::MenuBarGlyph {

namespace {

// Turns a y-down painter on a rectangle into the glyph's own space: 18 × 16, origin bottom-left.
void drawIn(QPainter& painter, const QRectF& target, bool filled, const QColor& ink = Qt::black) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(target.left(), target.bottom());
    painter.scale(target.width() / width, -target.height() / height);
    draw(painter, {width, height}, filled, ink);
    painter.restore();
}

class GlyphEngine final : public PaintedIconEngine {
public:
    explicit GlyphEngine(bool filled) : filled_(filled) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QPalette palette = QGuiApplication::palette();
        const QColor ink = mode == QIcon::Disabled   ? palette.color(QPalette::Disabled, QPalette::WindowText)
                           : mode == QIcon::Selected ? palette.color(QPalette::HighlightedText)
                                                     : palette.color(QPalette::WindowText);
        drawIn(*painter, QRectF(rect), filled_, ink);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(static_cast<int>(width), static_cast<int>(height))};
    }
    QIconEngine* clone() const override { return new GlyphEngine(filled_); }
    QString key() const override { return QStringLiteral("PelloryMenuBarGlyph"); }

private:
    bool filled_;
};

}  // namespace

Geometry geometry(QSizeF size) {
    const double w = size.width(), h = size.height();
    Geometry result;
    result.barCentre = {0.5 * w, 0.68 * h};
    result.barLength = 0.82 * w;
    result.barThickness = 0.135 * h;
    result.barAngle = -13;
    result.apex = {0.5 * w, 0.6 * h};
    result.baseRight = {0.5 * w + 0.26 * w, 0.16 * h};
    result.baseLeft = {0.5 * w - 0.26 * w, 0.16 * h};
    result.lineWidth = 0.11 * h;
    return result;
}

void draw(QPainter& painter, QSizeF size, bool filled, const QColor& ink) {
    const Geometry parts = geometry(size);

    painter.save();
    painter.translate(parts.barCentre);
    painter.rotate(parts.barAngle);
    const double t = parts.barThickness;
    QPainterPath bar;
    bar.setFillRule(Qt::WindingFill);
    bar.addRoundedRect(QRectF(-parts.barLength / 2, -t / 2, parts.barLength, t), t / 2, t / 2);
    painter.fillPath(bar, ink);
    painter.restore();

    QPainterPath triangle;
    triangle.moveTo(parts.apex);
    triangle.lineTo(parts.baseRight);
    triangle.lineTo(parts.baseLeft);
    triangle.closeSubpath();
    if (filled) painter.fillPath(triangle, ink);
    painter.strokePath(triangle, QPen(ink, parts.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

QIcon image(bool filled) {
    QIcon icon(new GlyphEngine(filled));
    // A template, as trays that honour it expect.
    icon.setIsMask(true);
    return icon;
}

QImage render(bool filled, double scale) {
    QImage image(static_cast<int>(std::lround(width * scale)), static_cast<int>(std::lround(height * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawIn(painter, QRectF(0, 0, image.width(), image.height()), filled);
    return image;
}

}  // namespace pellory::MenuBarGlyph
