#include "Pellory/menu/MenuBarLabel.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "CoreKit/system/AppInfo.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/AppDelegate.h"
#include "Pellory/ui/icons/MenuBarGlyph.h"
#include "Pellory/ui/icons/Symbols.h"

namespace pellory::MenuBarLabel {

namespace {

// The glyph's height in points: the label's drawing unit.
constexpr double unitHeight = MenuBarGlyph::height;

QImage iconImage(const MenuBarLabelModel& model, int height, double scale, const QColor& ink) {
    QImage image;
    if (model.icon == MenuBarLabelModel::Icon::glyph) {
        image = MenuBarGlyph::render(model.filled, scale);
    } else {
        const QPixmap pixmap = Symbols::icon(model.symbolName).pixmap(QSize(height, height), 1.0);
        image = pixmap.isNull() ? QImage() : pixmap.toImage();
    }
    if (image.isNull()) {
        image = QImage(height, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The label is laid out in pixels of the requested height.
    image.setDevicePixelRatio(1.0);
    // Drawn like a template: whatever the picture's colours, the tray shows it in one ink.
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), ink);
    return image;
}

}  // namespace

MenuBarLabelModel model(const MenuBarLabelInputs& inputs) {
    MenuBarLabelModel label;
    label.filled = inputs.isAwake;
    if (auto symbol = systemImageName(inputs.style)) {
        label.icon = MenuBarLabelModel::Icon::symbol;
        label.symbolName = std::string(*symbol) + (inputs.isAwake ? ".fill" : "");
    } else {
        label.icon = MenuBarLabelModel::Icon::glyph;
    }
    label.opacity = inputs.isEnabled ? 1.0 : dimmedOpacity;
    // The focus timer wins over a keep-awake session.
    label.timerText = inputs.focusTimer ? inputs.focusTimer : inputs.awakeRemaining;
    label.readoutText = inputs.readout;
    label.toolTip = AppInfo::displayName();
    if (label.timerText) label.toolTip += "\n" + *label.timerText;
    if (label.readoutText) label.toolTip += "\n" + *label.readoutText;
    return label;
}

QImage render(const MenuBarLabelModel& model, int height, const QColor& ink, const std::optional<QColor>& halo,
              std::optional<int> slotWidth) {
    height = std::max(height, 1);
    const double scale = height / unitHeight;
    const QImage icon = iconImage(model, height, scale, ink);

    QFont font = QGuiApplication::font();
    font.setPixelSize(std::max(1, int(std::lround(height * 0.75))));
    // The timer, then the readout, as far apart as the icon is from the first.
    QString text = model.timerText ? QString::fromStdString(*model.timerText) : QString();
    if (model.readoutText) {
        if (!text.isEmpty()) text += QStringLiteral("  ");
        text += QString::fromStdString(*model.readoutText);
    }
    double textLeft = icon.width() + spacing * scale;
    double textWidth = text.isEmpty() ? 0 : QFontMetricsF(font).horizontalAdvance(text);
    int width = text.isEmpty() ? icon.width() : int(std::ceil(textLeft + textWidth));
    // A tray that gives every icon the same square slot would cut the text ("4:" of "4:51"): there
    // the text goes alone, small enough to fit, since a figure cut short reads as a wrong one.
    const bool textAlone = !text.isEmpty() && slotWidth && width > *slotWidth;
    if (textAlone) {
        width = std::max(*slotWidth, 1);
        const double room = std::max(1, width - 2);
        while (font.pixelSize() > 1 && QFontMetricsF(font).horizontalAdvance(text) > room)
            font.setPixelSize(font.pixelSize() - 1);
        textWidth = QFontMetricsF(font).horizontalAdvance(text);
        textLeft = (width - textWidth) / 2.0;
    }

    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(model.opacity);
    const QPointF iconAt(0, (height - icon.height()) / 2.0);
    const QRectF textBox(textLeft, 0, textWidth + 1, height);
    painter.setFont(font);
    if (halo) {
        // The same shapes in the halo's colour, a pixel out in every direction, under the ink.
        const QImage ring = iconImage(model, height, scale, *halo);
        painter.setPen(*halo);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                if (dx == 0 && dy == 0) continue;
                if (!textAlone) painter.drawImage(iconAt + QPointF(dx, dy), ring);
                if (!text.isEmpty())
                    painter.drawText(textBox.translated(dx, dy), Qt::AlignLeft | Qt::AlignVCenter, text);
            }
    }
    if (!textAlone) painter.drawImage(iconAt, icon);
    if (!text.isEmpty()) {
        painter.setPen(ink);
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    return image;
}

namespace {

constexpr std::array trayHeights{16, 22, 24, 32, 48};

// Pictures at the tray's sizes, and the themed name a tray may prefer to them.
class LabelEngine final : public QIconEngine {
public:
    LabelEngine(MenuBarLabelModel model, QColor ink, std::optional<QColor> halo, QString themeName)
        : model_(std::move(model)), ink_(ink), halo_(halo), themeName_(std::move(themeName)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const QImage image = render(model_, rect.height(), ink_, halo_, rect.width());
        painter->drawImage(QPointF(rect.left() + (rect.width() - image.width()) / 2.0, rect.top()), image);
    }
    // The sizes asked for are slots: a picture wider than its slot would be cut.
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QPixmap::fromImage(render(model_, size.height(), ink_, halo_, size.width()));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return render(model_, size.height(), ink_, halo_, size.width()).size();
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int height : trayHeights) sizes.append(render(model_, height, ink_, halo_).size());
        return sizes;
    }
    QString iconName() override { return themeName_; }
    QIconEngine* clone() const override { return new LabelEngine(model_, ink_, halo_, themeName_); }
    QString key() const override { return QStringLiteral("PelloryTrayLabel"); }

private:
    MenuBarLabelModel model_;
    QColor ink_;
    std::optional<QColor> halo_;
    QString themeName_;
};

}  // namespace

QColor ink(platform::ColorScheme panel) { return panel == platform::ColorScheme::light ? Qt::black : Qt::white; }

std::optional<QColor> halo(platform::ColorScheme panel) {
    if (panel != platform::ColorScheme::unknown) return std::nullopt;
    return QColor(0, 0, 0, 190);
}

std::optional<std::string> symbolicIconName(const MenuBarLabelModel& model) {
    if (model.timerText || model.readoutText || model.opacity < 1.0) return std::nullopt;
    std::string form;
    if (model.icon == MenuBarLabelModel::Icon::glyph)
        form = "glyph";
    else if (model.symbolName.starts_with("cursorarrow.motionlines"))
        form = "gestures";
    else if (model.symbolName.starts_with("keyboard"))
        form = "keyboard";
    else
        return std::nullopt;
    return "com.veskor.pellory-" + form + (model.filled ? "-filled" : "") + "-symbolic";
}

bool trayRecoloursSymbolicIcons(const platform::RunningDesktop& desktop) {
    return desktop.kind == platform::DesktopKind::gnome;
}

QIcon icon(const MenuBarLabelModel& model, const QColor& ink, const std::vector<std::filesystem::path>& iconFolders,
           const std::optional<QColor>& halo) {
    QString themeName;
    if (auto name = symbolicIconName(model); name && platform::isSymbolicIconInstalled(*name, iconFolders))
        themeName = QString::fromStdString(*name);
    return QIcon(new LabelEngine(model, ink, halo, themeName));
}

void installOpenSettings(AppCoordinator& coordinator, AppDelegate& delegate,
                         const std::function<void()>& showSettings) {
    coordinator.presentSettings = showSettings;
    delegate.onReopen = showSettings;
}

}  // namespace pellory::MenuBarLabel
