#include "Pellory/selection/FloatingPanel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "Pellory/ui/panels/ScreenGeometry.h"
#include "Pellory/wayland/LayerShell.h"

namespace pellory::selection {

namespace {

// The xcb platform reads this window property as the _NET_WM_WINDOW_TYPE to announce; 0x200 is
// its pop-up menu type, which window managers neither decorate, list nor focus.
constexpr const char* x11WindowTypeProperty = "_q_xcb_wm_window_type";
constexpr int x11PopupMenuType = 0x200;

bool isWayland() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

void announcePopupType(QWidget& window) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    window.winId();
    QWindow* handle = window.windowHandle();
    if (handle == nullptr) return;
    handle->setProperty(x11WindowTypeProperty, x11PopupMenuType);
    // The type is applied when the flags change; change one and put it back.
    const Qt::WindowFlags flags = handle->flags();
    handle->setFlags(flags ^ Qt::WindowStaysOnTopHint);
    handle->setFlags(flags);
}

// Nearly opaque: without the blur behind it, text under a lighter panel would show through.
constexpr double materialOpacity = 0.97;
constexpr double separatorOpacity = 0.25;
constexpr double hairline = 0.5;

}  // namespace

void paintPanelCard(QPainter& painter, const QRectF& bounds, double radius, const QPalette& palette) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF inside = bounds.adjusted(hairline / 2, hairline / 2, -hairline / 2, -hairline / 2);
    QPainterPath shape;
    shape.addRoundedRect(inside, radius, radius);
    QColor material = palette.color(QPalette::Window);
    // A dark panel is lifted off the dark windows under it, as a shadow alone cannot on a desktop
    // that draws none.
    if (material.lightness() < 128) material = material.lighter(140);
    material.setAlphaF(float(materialOpacity));
    painter.fillPath(shape, material);
    QColor separator = palette.color(QPalette::WindowText);
    separator.setAlphaF(float(separatorOpacity));
    painter.strokePath(shape, QPen(separator, hairline));
}

FloatingPanel::FloatingPanel(const char* name)
    : window_(new QWidget(
          nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint)),
      fader_(window_) {
    window_->setObjectName(QString::fromLatin1(name));
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->setAttribute(Qt::WA_TranslucentBackground);
    // The panel is never the active window, and Qt shows help tags only on active ones by default.
    window_->setAttribute(Qt::WA_AlwaysShowToolTips);
    window_->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    announcePopupType(*window_);
    LayerShell::adopt(*window_, name, LayerShell::Keyboard::none);
}

FloatingPanel::~FloatingPanel() { delete window_; }

void FloatingPanel::setContent(QWidget* content) {
    if (content_ != nullptr) {
        content_->hide();
        window_->layout()->removeWidget(content_);
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = content;
    window_->layout()->addWidget(content);
    // A child added to a window on screen stays hidden until shown.
    content->show();
    window_->layout()->activate();
    window_->adjustSize();
}

platform::Size FloatingPanel::size() const { return {double(window_->width()), double(window_->height())}; }

void FloatingPanel::place(platform::Point origin) {
    if (isWayland() && !LayerShell::isAdopted(*window_)) {
        // Without the layer shell the compositor places the window; the most we can ask is the screen under the
        // pointer.
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (screen == nullptr) screen = QGuiApplication::primaryScreen();
        window_->winId();
        if (screen != nullptr && window_->windowHandle() != nullptr) window_->windowHandle()->setScreen(screen);
        return;
    }
    const QRectF frame = toQt({origin, size()});
    fader_.place(QRect(QPoint(int(std::lround(frame.left())), int(std::lround(frame.top()))), window_->size()));
}

void FloatingPanel::fadeIn(double seconds) { fader_.fadeIn(seconds, PanelFader::Start::fromZero); }

void FloatingPanel::orderOut() { fader_.orderOut(); }

bool FloatingPanel::isVisible() const { return window_->isVisible(); }

platform::Rect FloatingPanel::frame() const { return fromQt(QRectF(window_->geometry())); }

std::optional<bool> FloatingPanel::hasPointer() const {
    // Qt's reading of the pointer there is where it last left one of our windows.
    if (QGuiApplication::platformName() != QStringLiteral("wayland")) return std::nullopt;
    return window_->underMouse();
}

QRectF FloatingPanel::toQt(const platform::Rect& rect) { return ScreenGeometry::toQt(rect); }

platform::Rect FloatingPanel::fromQt(const QRectF& rect) { return ScreenGeometry::fromQt(rect); }

}  // namespace pellory::selection
