#include "Pellory/ui/panels/SnapPreviewWindow.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "Pellory/ui/panels/ClickThroughPanel.h"
#include "Pellory/ui/panels/PanelFader.h"
#include "Pellory/ui/panels/ScreenGeometry.h"
#include "Pellory/wayland/LayerShell.h"

namespace pellory {

namespace {

constexpr double previewFadeInSeconds = 0.12;
constexpr double slideSeconds = 0.09;
constexpr double previewFadeOutSeconds = 0.1;
constexpr double previewCornerRadius = 10;
constexpr double borderWidth = 2;

class PreviewWindow final : public QWidget {
public:
    PreviewWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                               Qt::NoDropShadowWindowHint) {
        makeClickThrough(*this, QStringLiteral("snapPreview"));
        LayerShell::adopt(*this, "pellory-snap-preview", LayerShell::Keyboard::none);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double inset = borderWidth / 2;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), previewCornerRadius,
                             previewCornerRadius);
        painter.fillPath(shape, QColor(28, 28, 30, 115));
        // Read at each paint, so the border follows a change of appearance.
        QColor border = palette().color(QPalette::Highlight);
        border.setAlphaF(0.9f);
        painter.strokePath(shape, QPen(border, borderWidth));
    }
};

QRect qtFrame(const Rect& frame) { return ScreenGeometry::toQt(frame).toAlignedRect(); }

}  // namespace

struct SnapPreviewWindow::Panel {
    PreviewWindow* window = new PreviewWindow;
    PanelFader fader{window};

    ~Panel() { delete window; }
};

SnapPreviewWindow::SnapPreviewWindow() = default;
SnapPreviewWindow::~SnapPreviewWindow() = default;

void SnapPreviewWindow::show(const Rect& frame) {
    if (!panel_) panel_ = std::make_unique<Panel>();
    Panel& panel = *panel_;
    const QRect target = qtFrame(frame);
    if (!panel.window->isVisible()) {
        panel.fader.place(target);
        panel.fader.fadeIn(previewFadeInSeconds, PanelFader::Start::fromZero);
        return;
    }
    panel.fader.moveTo(target, slideSeconds);
    // Caught while fading out: it comes back instead of vanishing under the armed zone.
    if (panel.fader.isFadingOut()) panel.fader.fadeIn(previewFadeInSeconds, PanelFader::Start::fromCurrent);
}

void SnapPreviewWindow::hide() {
    if (panel_) panel_->fader.fadeOut(previewFadeOutSeconds);
}

const QWidget* SnapPreviewWindow::windowForTesting() const { return panel_ ? panel_->window : nullptr; }

}  // namespace pellory
