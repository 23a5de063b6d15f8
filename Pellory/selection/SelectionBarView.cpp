#include "Pellory/selection/SelectionBarView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "Pellory/selection/FloatingPanel.h"
#include "Pellory/selection/SelectionSymbols.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory::selection {

namespace {

int points(double value) { return static_cast<int>(std::ceil(value)); }

// One borderless button: its symbol, its title or both, with the default's accent highlight.
class BarButton final : public QAbstractButton {
public:
    BarButton(const SelectionAction& action, const SelectionAppearance& appearance, bool alreadyCopied, QWidget* parent)
        : QAbstractButton(parent), size_(appearance.size), isDefault_(action.isDefault()) {
        const bool copied = isDefault_ && alreadyCopied;
        setObjectName(QString::fromStdString(action.id()));
        setText(copied ? QStringLiteral("Copied") : TextStyle::text(action.shortTitle()));
        symbol_ = copied ? "checkmark" : action.systemImageName();
        setIcon(SelectionSymbols::icon(symbol_));
        // Named for whoever inspects the bar; the name is the symbol drawn wherever icons show.
        setProperty("symbol", TextStyle::text(symbol_));
        showsIcon_ = showsIcon(appearance.labels);
        // Icons alone would leave the default button unexplained, so it always says what it does.
        showsTitle_ = showsText(appearance.labels) || isDefault_;
        setToolTip(TextStyle::text(isDefault_ ? action.title() + " — the default" : action.title()));
        setFocusPolicy(Qt::NoFocus);
        QFont label = QApplication::font();
        label.setPixelSize(static_cast<int>(fontSize(size_)));
        label.setWeight(appearance.isBold ? QFont::DemiBold : QFont::Normal);
        setFont(label);
    }

    bool showsIconOnly() const { return showsIcon_ && !showsTitle_; }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        const double icon = pellory::iconSize(size_);
        double width = 0, height = 0;
        if (showsIcon_) {
            width += icon;
            height = icon;
        }
        if (showsTitle_) {
            if (showsIcon_) width += SelectionBarView::iconTitleSpacing;
            width += std::ceil(metrics.horizontalAdvance(text()));
            height = std::max(height, std::ceil(metrics.height()));
        }
        width = showsIconOnly() ? std::max(width, iconButtonWidth(size_)) : width + 2 * horizontalPadding(size_);
        height = std::max(height, buttonHeight(size_));
        return {points(width), points(height)};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds(rect());
        const double radius = SelectionBarView::highlightRadius(size_);
        if (isDefault_) {
            QColor accent = TextStyle::accent(this);
            accent.setAlphaF(float(SelectionBarView::highlightOpacity));
            QPainterPath shape;
            shape.addRoundedRect(bounds, radius, radius);
            painter.fillPath(shape, accent);
        }
        if (isDown()) {
            QColor pressed = palette().color(QPalette::WindowText);
            pressed.setAlphaF(0.12f);
            QPainterPath shape;
            shape.addRoundedRect(bounds, radius, radius);
            painter.fillPath(shape, pressed);
        }
        const QFontMetricsF metrics(font());
        const double icon = pellory::iconSize(size_);
        const double titleWidth = showsTitle_ ? metrics.horizontalAdvance(text()) : 0;
        const double contentWidth =
            (showsIcon_ ? icon : 0) + (showsIcon_ && showsTitle_ ? SelectionBarView::iconTitleSpacing : 0) + titleWidth;
        double x = bounds.center().x() - contentWidth / 2;
        if (showsIcon_) {
            const QRectF square(x, bounds.center().y() - icon / 2, icon, icon);
            SelectionSymbols::icon(symbol_, palette().color(QPalette::WindowText)).paint(&painter, square.toRect());
            x += icon + (showsTitle_ ? SelectionBarView::iconTitleSpacing : 0);
        }
        if (showsTitle_) {
            painter.setPen(palette().color(QPalette::WindowText));
            painter.setFont(font());
            painter.drawText(QRectF(x, 0, titleWidth + 1, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        }
    }

private:
    SelectionBarSize size_;
    bool isDefault_;
    bool showsIcon_ = true;
    bool showsTitle_ = true;
    std::string symbol_;
};

}  // namespace

double SelectionBarView::rowPadding(SelectionBarSize size) {
    switch (size) {
    case SelectionBarSize::small: return 4;
    case SelectionBarSize::medium: return 5;
    case SelectionBarSize::large: return 6;
    }
    return 5;
}

double SelectionBarView::highlightRadius(SelectionBarSize size) {
    switch (size) {
    case SelectionBarSize::small: return 3;
    case SelectionBarSize::medium: return 5;
    case SelectionBarSize::large: return 7;
    }
    return 5;
}

SelectionBarView::SelectionBarView(std::vector<SelectionAction> actions, SelectionAppearance appearance,
                                   bool alreadyCopied, Perform perform, QWidget* parent)
    : QWidget(parent),
      actions_(std::move(actions)),
      appearance_(std::move(appearance)),
      alreadyCopied_(alreadyCopied),
      perform_(std::move(perform)) {
    setObjectName(QStringLiteral("selectionBarView"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    std::ranges::copy_if(actions_, std::back_inserter(ordered_), &SelectionAction::isDefault);
    std::ranges::copy_if(actions_, std::back_inserter(ordered_),
                         [](const SelectionAction& action) { return !action.isDefault(); });

    auto* row = new QHBoxLayout(this);
    const int padding = points(rowPadding(appearance_.size));
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(points(spacing(appearance_.size)));
    row->setSizeConstraint(QLayout::SetFixedSize);
    for (const SelectionAction& action : ordered_) {
        auto* button = new BarButton(action, appearance_, alreadyCopied_, this);
        QObject::connect(button, &QAbstractButton::clicked, this, [this, action] {
            if (perform_) perform_(action);
        });
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
}

void SelectionBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPanelCard(painter, QRectF(rect()), cornerRadius(appearance_.size), palette());
}

}  // namespace pellory::selection
