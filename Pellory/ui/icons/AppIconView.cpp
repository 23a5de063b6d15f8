#include "Pellory/ui/icons/AppIconView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "Pellory/ui/icons/Symbols.h"

namespace pellory {

namespace SquircleShape {

QPainterPath path(const QRectF& rect, double exponent) {
    const double a = rect.width() / 2, b = rect.height() / 2;
    const double cx = rect.center().x(), cy = rect.center().y();
    const double p = 2 / exponent;
    constexpr int steps = 240;
    auto sign = [](double value) { return value < 0 ? -1.0 : 1.0; };
    QPainterPath shape;
    shape.moveTo(cx + a, cy);
    for (int i = 1; i <= steps; ++i) {
        const double t = 2 * std::numbers::pi * i / steps;
        const double s = std::sin(t), c = std::cos(t);
        shape.lineTo(cx + sign(c) * a * std::pow(std::abs(c), p), cy + sign(s) * b * std::pow(std::abs(s), p));
    }
    shape.closeSubpath();
    return shape;
}

}  // namespace SquircleShape

namespace PelloryMark {

QPainterPath path(const QRectF& rect) {
    const double w = rect.width(), h = rect.height();
    const double t = 0.2 * h;
    QPainterPath beam;
    beam.addRoundedRect(QRectF(-w / 2, -t / 2, w, t), t / 2, t / 2);
    // Rotated first, then moved: with y down, -13° lifts the right end.
    QTransform place;
    place.translate(rect.center().x(), rect.top() + 0.22 * h);
    place.rotate(-13);

    QPainterPath mark;
    mark.setFillRule(Qt::WindingFill);
    mark.addPath(place.map(beam));
    mark.moveTo(rect.center().x(), rect.top() + 0.3 * h);
    mark.lineTo(rect.center().x() + 0.27 * w, rect.bottom());
    mark.lineTo(rect.center().x() - 0.27 * w, rect.bottom());
    mark.closeSubpath();
    return mark;
}

}  // namespace PelloryMark

namespace {

constexpr double squircleExponent = 5;
// A symbol drawn at a font size spans a little more than it; our symbols keep a margin on their grid.
constexpr double symbolBoxPerPoint = 1.25;

// Three box passes: close enough to a Gaussian for a soft shadow.
void blurAlpha(QImage& image, int radius) {
    if (radius < 1) return;
    const int width = image.width(), height = image.height();
    std::vector<int> line;
    auto pass = [&](int count, int length, auto at) {
        line.resize(static_cast<std::size_t>(length));
        for (int index = 0; index < count; ++index) {
            for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = qAlpha(*at(index, i));
            int sum = 0;
            for (int i = -radius; i <= radius; ++i) sum += line[static_cast<std::size_t>(std::clamp(i, 0, length - 1))];
            for (int i = 0; i < length; ++i) {
                *at(index, i) = qRgba(0, 0, 0, sum / (2 * radius + 1));
                sum += line[static_cast<std::size_t>(std::min(i + radius + 1, length - 1))];
                sum -= line[static_cast<std::size_t>(std::max(i - radius, 0))];
            }
        }
    };
    auto pixel = [&](int x, int y) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; };
    for (int round = 0; round < 3; ++round) {
        pass(height, width, [&](int y, int x) { return pixel(x, y); });
        pass(width, height, [&](int x, int y) { return pixel(x, y); });
    }
}

void paintShadow(QPainter& painter, const QPainterPath& tile, double size) {
    const AppIconShadow shadow = appIconShadow(size);
    const double deviceScale =
        std::max(1.0, painter.deviceTransform().mapRect(QRectF(0, 0, size, size)).width() / size);
    const int pixels = std::max(1, static_cast<int>(std::ceil(size * deviceScale)));
    QImage layer(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        layerPainter.scale(pixels / size, pixels / size);
        layerPainter.translate(0, shadow.offsetY);
        layerPainter.fillPath(tile, QColor::fromRgbF(0, 0, 0, static_cast<float>(shadow.opacity)));
    }
    // The blur radius reads as about two standard deviations.
    blurAlpha(layer, static_cast<int>(std::lround(shadow.radius * pixels / size / 2)));
    painter.drawImage(QRectF(0, 0, size, size), layer);
}

}  // namespace

AppIconShadow appIconShadow(double size) { return {0.22, 0.03 * size, 0.012 * size}; }

void paintAppIcon(QPainter& painter, MenuBarIconStyle style, double size) {
    if (!(size > 0)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(0, 0, size, size);
    const QPainterPath tile = SquircleShape::path(frame, squircleExponent);
    paintShadow(painter, tile, size);

    QLinearGradient body(frame.topLeft(), frame.bottomLeft());
    body.setColorAt(0, QColor::fromRgbF(0.435f, 0.545f, 1.0f));
    body.setColorAt(1, QColor::fromRgbF(0.212f, 0.267f, 0.784f));
    painter.fillPath(tile, body);
    QLinearGradient highlight(frame.topLeft(), QPointF(0, size / 2));
    highlight.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.22f));
    highlight.setColorAt(1, Qt::transparent);
    painter.fillPath(tile, highlight);

    if (auto symbol = systemImageName(style)) {
        const double side = 0.42 * size * symbolBoxPerPoint;
        Symbols::draw(painter, *symbol, QRectF((size - side) / 2, (size - side) / 2, side, side), Qt::white);
    } else {
        const QRectF markFrame((size - 0.62 * size) / 2, (size - 0.42 * size) / 2, 0.62 * size, 0.42 * size);
        painter.fillPath(PelloryMark::path(markFrame), Qt::white);
    }
    painter.restore();
}

QImage renderAppIcon(MenuBarIconStyle style, double size, double scale) {
    const int pixels = std::max(0, static_cast<int>(std::lround(size * scale)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintAppIcon(painter, style, size);
    return image;
}

AppIconView::AppIconView(MenuBarIconStyle style, double size, QWidget* parent)
    : QWidget(parent), style_(style), size_(size) {
    const int side = static_cast<int>(std::lround(size));
    setFixedSize(side, side);
    setObjectName(QStringLiteral("appIcon"));
}

void AppIconView::setStyle(MenuBarIconStyle style) {
    style_ = style;
    update();
}

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintAppIcon(painter, style_, size_);
}

}  // namespace pellory
