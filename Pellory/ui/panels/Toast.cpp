#include "Pellory/ui/panels/Toast.h"

#include <functional>
#include <utility>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <memory>

#include "CoreKit/settings/ToastPlacement.h"
#include "Pellory/ui/icons/MenuBarIcon.h"
#include "Pellory/ui/icons/Symbols.h"
#include "Pellory/ui/panels/ClickThroughPanel.h"
#include "Pellory/ui/panels/PanelFader.h"
#include "Pellory/ui/panels/ScreenGeometry.h"
#include "Pellory/ui/style/TextStyle.h"
#include "Pellory/wayland/LayerShell.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

namespace {

constexpr double toastFadeInSeconds = 0.12;
constexpr double toastFadeOutSeconds = 0.2;
constexpr double toastCornerRadius = 10;
constexpr int symbolSide = 18;

std::string_view symbolName(Toast::Kind kind) {
    return kind == Toast::Kind::done ? "checkmark.circle.fill" : "exclamationmark.triangle.fill";
}

double staysSeconds(Toast::Kind kind) { return kind == Toast::Kind::done ? 1.7 : 3.4; }
// How long a layer panel waits for the compositor to place it before its time runs anyway.
constexpr double placementBoundSeconds = 10;

// The rounded, translucent card; its children lay out the symbol and the two lines.
class ToastWindow final : public QWidget {
public:
    ToastWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput) {
        makeClickThrough(*this, QStringLiteral("toast"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Stroked inside the edge: half the line width in from the bounds.
        const QRectF card = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        QPainterPath shape;
        shape.addRoundedRect(card, toastCornerRadius, toastCornerRadius);
        QColor material = palette().color(QPalette::Window);
        material.setAlphaF(0.94f);
        painter.fillPath(shape, material);
        QColor separator = palette().color(QPalette::WindowText);
        separator.setAlphaF(0.18f);
        painter.strokePath(shape, QPen(separator, 0.5));
    }
};

}  // namespace

struct Toast::Panel {
    ToastWindow* window = new ToastWindow;
    QLabel* symbol = new QLabel(window);
    QLabel* message = new QLabel(window);
    QLabel* detail = new QLabel(window);
    PanelFader fader{window};
    std::shared_ptr<platform::Cancellable> dismissal;
    // A layer panel's time runs once the compositor has put it on the screen, so a busy
    // compositor does not take the user's time to read it.
    bool layered = false;
    bool awaitingPlacement = false;
    Kind kind = Kind::done;
    std::string messageText;
    std::optional<std::string> detailText;

    ~Panel() {
        if (dismissal) dismissal->cancel();
        delete window;
    }

    Panel() {
        symbol->setObjectName(QStringLiteral("toastSymbol"));
        symbol->setFixedSize(symbolSide, symbolSide);
        message->setObjectName(QStringLiteral("toastMessage"));
        detail->setObjectName(QStringLiteral("toastDetail"));
        for (QLabel* label : {message, detail}) label->setTextFormat(Qt::PlainText);

        QFont messageFont = QApplication::font();
        messageFont.setPixelSize(13);
        messageFont.setWeight(QFont::Medium);
        message->setFont(messageFont);
        QFont detailFont = QApplication::font();
        detailFont.setPixelSize(11);
        detailFont.setWeight(QFont::Normal);
        detail->setFont(detailFont);
        detail->setForegroundRole(QPalette::PlaceholderText);

        auto* lines = new QVBoxLayout;
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(1);
        lines->addWidget(message, 0, Qt::AlignLeft);
        lines->addWidget(detail, 0, Qt::AlignLeft);

        auto* row = new QHBoxLayout(window);
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(10);
        row->addWidget(symbol, 0, Qt::AlignVCenter);
        row->addLayout(lines);
        // The card is exactly as large as its content; nothing wraps or is cut.
        row->setSizeConstraint(QLayout::SetFixedSize);
        layered = LayerShell::adopt(*window, "pellory-toast", LayerShell::Keyboard::none) && LayerShell::available();
    }

    // Hides the panel `seconds` from now, instead of when any earlier count said.
    void dismissIn(double seconds, std::function<void()> hide) {
        if (dismissal) dismissal->cancel();
        // The panel cancels the task when it goes, so the task may hold the toast.
        dismissal = platform::mainQueue().asyncAfter(platform::seconds(seconds), std::move(hide));
    }

    void fill(const std::string& text, Kind newKind, const std::optional<std::string>& detailLine) {
        kind = newKind;
        messageText = text;
        detailText = detailLine;
        TextStyle::showSymbol(symbol, symbolName(kind), symbolSide, QPalette::PlaceholderText);
        message->setText(QString::fromStdString(text));
        detail->setText(detailLine ? QString::fromStdString(*detailLine) : QString());
        detail->setVisible(detailLine.has_value());
        window->adjustSize();
    }

    void place(const MenuBarIcon& icon) {
        const QSize size = window->size();
        QScreen* screen = icon.screen();
        const Rect visible = screen != nullptr ? ScreenGeometry::fromQt(QRectF(screen->availableGeometry())) : Rect{};
        const Rect whole = screen != nullptr ? ScreenGeometry::fromQt(QRectF(screen->geometry())) : Rect{};
        const Point origin =
            ToastPlacement::origin({double(size.width()), double(size.height())}, icon.frame(), visible, whole);
        const QRectF frame = ScreenGeometry::toQt({origin, {double(size.width()), double(size.height())}});
        window->move(static_cast<int>(std::lround(frame.left())), static_cast<int>(std::lround(frame.top())));
        // Where the compositor places it, the same distances from the output's edges, off its bars.
        if (screen != nullptr && LayerShell::isAdopted(*window))
            LayerShell::place(*window, LayerShell::at(frame.toRect(), screen->geometry(), /*overBars=*/false));
    }
};

Toast::Toast(const MenuBarIcon& icon) : icon_(icon) {}

Toast::~Toast() = default;

void Toast::show(const std::string& message, Kind kind, const std::optional<std::string>& detail) {
    if (!isEnabled()) return;
    if (!panel_) {
        panel_ = std::make_unique<Panel>();
        if (panel_->layered)
            LayerShell::whenPlaced(*panel_->window, [this] {
                if (!panel_ || !std::exchange(panel_->awaitingPlacement, false)) return;
                panel_->dismissIn(staysSeconds(panel_->kind), [this] { hide(); });
            });
    }
    Panel& panel = *panel_;
    if (panel.layered && !panel.window->isVisible()) panel.awaitingPlacement = true;
    panel.fill(message, kind, detail);
    panel.place(icon_);
    panel.fader.fadeIn(toastFadeInSeconds, PanelFader::Start::fromZero);
    // A compositor that never places it does not keep it for ever.
    panel.dismissIn(panel.awaitingPlacement ? placementBoundSeconds : staysSeconds(kind), [this] { hide(); });
}

void Toast::hide() {
    if (!panel_) return;
    panel_->fader.fadeOut(toastFadeOutSeconds);
}

std::optional<Toast::TestingView> Toast::viewForTesting() const {
    if (!panel_) return std::nullopt;
    return TestingView{panel_->window->isVisible(), panel_->messageText, panel_->detailText, panel_->kind,
                       panel_->window};
}

}  // namespace pellory
