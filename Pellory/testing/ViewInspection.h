#pragma once
// What a user would see wrong in a window: text cut off by the space it was given, and text or
// symbols in a colour that cannot be told from the background. Views are checked after layout,
// in each appearance and at a larger font; PELLORY_SCREENSHOTS=<folder> also saves what was
// checked as PNG files, for a person to look at.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/settings/AppAppearance.h"
#include "Pellory/ui/style/AppearanceController.h"

namespace pellory::testing {

inline std::string describe(const QWidget* widget) {
    std::string name = widget->objectName().toStdString();
    if (name.empty()) name = widget->metaObject()->className();
    for (const QWidget* parent = widget->parentWidget(); parent && name.size() < 200; parent = parent->parentWidget())
        if (!parent->objectName().isEmpty()) return parent->objectName().toStdString() + "/" + name;
    return name;
}

inline bool insideScrollArea(const QWidget* widget, const QWidget* root) {
    for (const QWidget* parent = widget->parentWidget(); parent && parent != root; parent = parent->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(parent)) return true;
    return false;
}

// Lays the window out as showing it would, without needing a window system.
inline void settle(const QWidget* shown) {
    auto* window = const_cast<QWidget*>(shown);
    window->ensurePolished();
    if (QLayout* layout = window->layout()) layout->activate();
    for (QWidget* child : window->findChildren<QWidget*>()) {
        child->ensurePolished();
        if (QLayout* layout = child->layout()) layout->activate();
    }
    QApplication::sendPostedEvents();
    QApplication::processEvents();
}

// One line per visible text that needs more room than it has: "<widget> needs WxH, has WxH: <text>".
inline std::vector<std::string> clippedTexts(const QWidget* root) {
    std::vector<std::string> found;
    auto note = [&](const QWidget* widget, QSize needed, const QString& text) {
        found.push_back(describe(widget) + " needs " + std::to_string(needed.width()) + "x" +
                        std::to_string(needed.height()) + ", has " + std::to_string(widget->width()) + "x" +
                        std::to_string(widget->height()) + ": " + text.left(60).toStdString());
    };
    const QRect window(root->mapTo(root->window(), QPoint(0, 0)), root->size());
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root)) continue;
        QString text;
        std::optional<QSize> needed;
        if (auto* label = qobject_cast<const QLabel*>(widget)) {
            text = label->text();
            if (text.isEmpty()) continue;
            if (label->wordWrap()) {
                const int height = label->heightForWidth(label->width());
                if (height > label->height()) needed = QSize(label->width(), height);
            } else {
                const QSize hint = label->minimumSizeHint();
                if (hint.width() > label->width() || hint.height() > label->height()) needed = hint;
            }
        } else if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            text = button->text();
            if (text.isEmpty()) continue;
            const QSize hint = button->minimumSizeHint().expandedTo(
                qobject_cast<const QPushButton*>(button) ? QSize() : button->sizeHint());
            if (hint.width() > button->width() || hint.height() > button->height()) needed = hint;
        } else {
            continue;
        }
        // A text may fit its widget while the widget lies partly outside the window; what
        // scrolls may lie outside it.
        const QRect place(widget->mapTo(root->window(), QPoint(0, 0)), widget->size());
        if (!needed && !insideScrollArea(widget, root) && !window.contains(place)) needed = widget->size();
        if (needed) note(widget, *needed, text);
    }
    return found;
}

// WCAG's contrast ratio: 1 for the same colour, 21 for black on white.
inline double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& color) {
        auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A translucent colour as it shows over `background`.
inline QColor over(const QColor& color, const QColor& background) {
    const double alpha = color.alphaF();
    return QColor::fromRgbF(static_cast<float>(color.redF() * alpha + background.redF() * (1 - alpha)),
                            static_cast<float>(color.greenF() * alpha + background.greenF() * (1 - alpha)),
                            static_cast<float>(color.blueF() * alpha + background.blueF() * (1 - alpha)));
}

// The average colour of a picture's inked pixels, or nothing for an empty picture.
inline std::optional<QColor> inkOf(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    double red = 0, green = 0, blue = 0, weight = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alphaF() < 0.5) continue;
            red += pixel.redF();
            green += pixel.greenF();
            blue += pixel.blueF();
            weight += 1;
        }
    if (weight == 0) return std::nullopt;
    return QColor::fromRgbF(static_cast<float>(red / weight), static_cast<float>(green / weight),
                            static_cast<float>(blue / weight));
}

// Below this a text or symbol cannot be told from the background at a glance: grey on grey,
// black on dark. Warning orange on light grey is about 1.9.
inline constexpr double legibleContrast = 1.8;

// One line per visible text or symbol whose ink is too close to the window's background.
inline std::vector<std::string> illegibleInk(const QWidget* root) {
    std::vector<std::string> found;
    const QColor background = root->window()->palette().color(QPalette::Window);
    auto check = [&](const QWidget* widget, const QColor& ink, const char* what) {
        const QColor shown = over(ink, background);
        const double ratio = contrast(shown, background);
        if (ratio < legibleContrast)
            found.push_back(describe(widget) + " " + what + " " + shown.name().toStdString() + " on " +
                            background.name().toStdString() + " (contrast " + std::to_string(ratio) + ")");
    };
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root)) continue;
        if (auto* label = qobject_cast<const QLabel*>(widget)) {
            if (!label->text().isEmpty()) check(label, label->palette().color(label->foregroundRole()), "text");
            const QPixmap pixmap = label->pixmap();
            if (!pixmap.isNull())
                if (auto ink = inkOf(pixmap.toImage())) check(label, *ink, "symbol");
        } else if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            if (!button->text().isEmpty())
                check(button, button->palette().color(QPalette::Active, QPalette::ButtonText), "text");
            if (!button->icon().isNull()) {
                const QImage image = button->icon().pixmap(button->iconSize()).toImage();
                if (auto ink = inkOf(image)) check(button, *ink, "symbol");
            }
        }
    }
    return found;
}

// Saves the window's picture under PELLORY_SCREENSHOTS, when set.
inline void saveScreenshot(const QWidget* window, const std::string& name) {
    const char* folder = std::getenv("PELLORY_SCREENSHOTS");
    if (!folder || !*folder) return;
    QDir().mkpath(QString::fromUtf8(folder));
    const_cast<QWidget*>(window)->grab().save(QString::fromUtf8(folder) + "/" + QString::fromStdString(name) + ".png");
}

// The looks every window is checked in.
struct Look {
    const char* name;
    AppAppearance appearance;
    double fontScale;
};
inline constexpr Look looks[] = {
    {"light", AppAppearance::light, 1.0},
    {"dark", AppAppearance::dark, 1.0},
    {"light-large", AppAppearance::light, 1.5},
    {"dark-large", AppAppearance::dark, 1.5},
};

// Puts a look in place for one scope: the appearance and the application font, restored after.
class ScopedLook {
public:
    ScopedLook(const Look& look, AppearanceController& appearance)
        : appearance_(appearance), previousAppearance_(appearance.current()), previousFont_(QApplication::font()) {
        appearance_.apply(look.appearance);
        QFont font = previousFont_;
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * look.fontScale);
        else
            font.setPixelSize(static_cast<int>(std::lround(font.pixelSize() * look.fontScale)));
        QApplication::setFont(font);
    }
    ~ScopedLook() {
        QApplication::setFont(previousFont_);
        appearance_.apply(previousAppearance_);
    }
    ScopedLook(const ScopedLook&) = delete;
    ScopedLook& operator=(const ScopedLook&) = delete;

private:
    AppearanceController& appearance_;
    AppAppearance previousAppearance_;
    QFont previousFont_;
};

}  // namespace pellory::testing
