#include "Pellory/selection/SelectionSymbols.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "Pellory/ui/icons/PaintedIconEngine.h"
#include "Pellory/ui/icons/Symbols.h"

namespace pellory::selection::SelectionSymbols {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> themeNames{{
    {"doc.on.doc", "edit-copy-symbolic"},
    {"checkmark", "object-select-symbolic"},
    {"magnifyingglass", "edit-find-symbolic"},
    {"arrow.up.right.square", "send-to-symbolic"},
    {"character.book.closed", "accessories-dictionary-symbolic"},
    {"character.bubble", "preferences-desktop-locale-symbolic"},
    {"note.text.badge.plus", "document-new-symbolic"},
    {"folder", "folder-symbolic"},
    {"link", "insert-link-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
}};

class Engine final : public PaintedIconEngine {
public:
    Engine(std::string symbol, std::optional<QColor> tint) : symbol_(std::move(symbol)), tint_(tint) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QColor color = colorFor(mode);
        if (const auto name = themeName(symbol_)) {
            const QIcon themed = QIcon::fromTheme(QString::fromUtf8(name->data(), qsizetype(name->size())));
            const double scale = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
            QPixmap shape = themed.isNull() ? QPixmap() : themed.pixmap(rect.size(), scale);
            if (!shape.isNull()) {
                // Only the icon's coverage is kept: the theme's own grey would vanish on a dark panel.
                QPainter tinted(&shape);
                tinted.setCompositionMode(QPainter::CompositionMode_SourceIn);
                tinted.fillRect(shape.rect(), color);
                tinted.end();
                const QSizeF drawn = shape.deviceIndependentSize();
                const QPointF centre = QRectF(rect).center();
                const QPointF corner(centre.x() - drawn.width() / 2, centre.y() - drawn.height() / 2);
                painter->drawPixmap(QRectF(corner, drawn), shape, QRectF(shape.rect()));
                return;
            }
        }
        Symbols::draw(*painter, symbol_, QRectF(rect), color);
    }
    QIconEngine* clone() const override { return new Engine(symbol_, tint_); }
    QString key() const override { return QStringLiteral("PellorySelectionSymbol"); }

private:
    QColor colorFor(QIcon::Mode mode) const {
        QColor color = tint_ ? *tint_ : QGuiApplication::palette().color(QPalette::WindowText);
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.4f);
        return color;
    }

    std::string symbol_;
    std::optional<QColor> tint_;
};

}  // namespace

std::optional<std::string_view> themeName(std::string_view symbol) {
    const auto found = std::ranges::find(themeNames, symbol, &std::pair<std::string_view, std::string_view>::first);
    if (found == themeNames.end()) return std::nullopt;
    return found->second;
}

void loadTheme() {
    // Qt keeps each name's look-up, and the theme's index with the first.
    for (const auto& [symbol, name] : themeNames)
        (void)QIcon::fromTheme(QString::fromUtf8(name.data(), qsizetype(name.size()))).isNull();
}

QIcon icon(std::string_view symbol, std::optional<QColor> tint) { return QIcon(new Engine(std::string(symbol), tint)); }

}  // namespace pellory::selection::SelectionSymbols
