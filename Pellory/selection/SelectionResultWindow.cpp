#include "Pellory/selection/SelectionResultWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>

#include "Pellory/selection/FloatingPanel.h"
#include "Pellory/selection/SelectionPlacement.h"
#include "Pellory/selection/SelectionSymbols.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/screens/Screens.h"

namespace pellory::selection {

namespace {

constexpr int spinnerSide = 16;

// The small busy indicator: twelve spokes whose brightness turns while it is on screen.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("answerBusy"));
        setFixedSize(spinnerSide, spinnerSide);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % spokes;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        const QColor ink = palette().color(QPalette::WindowText);
        for (int spoke = 0; spoke < spokes; ++spoke) {
            QColor color = ink;
            color.setAlphaF(float(0.15 + 0.75 * ((spoke - step_ + spokes) % spokes) / (spokes - 1.0)));
            painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -3.5), QPointF(0, -7));
            painter.rotate(360.0 / spokes);
        }
    }

private:
    static constexpr int spokes = 12;
    QTimer timer_;
    int step_ = 0;
};

QFont textFont(int size, QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

QToolButton* headerButton(QWidget* parent, const char* name, std::string_view symbol, const char* help, int size) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(SelectionSymbols::icon(symbol));
    button->setIconSize(QSize(size, size));
    button->setToolTip(QString::fromUtf8(help));
    return button;
}

QLabel* wrappingLabel(QWidget* parent, const char* name, const std::string& text, int size) {
    auto* label = new QLabel(TextStyle::text(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(textFont(size));
    return label;
}

}  // namespace

int SelectionResultView::fontSize(SelectionBarSize size) {
    switch (size) {
    case SelectionBarSize::small: return 11;
    case SelectionBarSize::medium: return 13;
    case SelectionBarSize::large: return 15;
    }
    return 13;
}

SelectionResultView::SelectionResultView(std::string title, SelectionResultState state, SelectionAppearance appearance,
                                         std::function<void(const std::string&)> copy, std::function<void()> close,
                                         QWidget* parent)
    : QWidget(parent), appearance_(appearance) {
    setObjectName(QStringLiteral("selectionResultView"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(width);
    const int size = fontSize(appearance.size);
    const int inner = width - 2 * padding;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* titleLabel = new QLabel(TextStyle::text(title), this);
    titleLabel->setObjectName(QStringLiteral("answerTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(textFont(size, QFont::DemiBold));
    header->addWidget(titleLabel, 0, Qt::AlignVCenter);
    header->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (const auto* answer = std::get_if<SelectionResultState::Answer>(&state.value)) {
        auto* copyButton = headerButton(this, "answerCopy", "doc.on.doc", "Copy this answer", size);
        QObject::connect(copyButton, &QToolButton::clicked, this, [copy, text = answer->text] {
            if (copy) copy(text);
        });
        header->addWidget(copyButton, 0, Qt::AlignVCenter);
    }
    auto* closeButton = headerButton(this, "answerClose", "xmark", "Close", size);
    QObject::connect(closeButton, &QToolButton::clicked, this, [close] {
        if (close) close();
    });
    header->addWidget(closeButton, 0, Qt::AlignVCenter);
    column->addLayout(header);

    if (const auto* working = std::get_if<SelectionResultState::Working>(&state.value)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new Spinner(this), 0, Qt::AlignVCenter);
        auto* message = wrappingLabel(this, "answerMessage", working->message, size);
        TextStyle::setSecondary(message, true);
        row->addWidget(message, 1, Qt::AlignVCenter);
        column->addLayout(row);
    } else if (const auto* answer = std::get_if<SelectionResultState::Answer>(&state.value)) {
        auto* area = new QScrollArea(this);
        area->setObjectName(QStringLiteral("answerScroll"));
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setWidgetResizable(true);
        area->setFocusPolicy(Qt::NoFocus);
        area->viewport()->setAutoFillBackground(false);
        auto* text = wrappingLabel(area, "answerText", answer->text, size);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        area->setWidget(text);
        // The area fills its page by default; the card shows through instead.
        text->setAutoFillBackground(false);
        // Grows with the text up to the cap, then scrolls beside a narrower column.
        int height = text->heightForWidth(inner);
        if (height > maxAnswerHeight) {
            height = maxAnswerHeight;
            // Keeps the text off the scroll bar.
            text->setContentsMargins(0, 0, 4, 0);
        }
        area->setFixedSize(inner, height);
        column->addWidget(area);
    } else if (const auto* failed = std::get_if<SelectionResultState::Failed>(&state.value)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* symbol = new QLabel(this);
        symbol->setObjectName(QStringLiteral("answerWarning"));
        TextStyle::showSymbol(symbol, "exclamationmark.triangle.fill", size + 2, TextStyle::orange());
        row->addWidget(symbol, 0, Qt::AlignTop);
        auto* message = wrappingLabel(this, "answerMessage", failed->message, size);
        TextStyle::setTextColor(message, TextStyle::orange());
        row->addWidget(message, 1, Qt::AlignTop);
        column->addLayout(row);
    }
}

QSize SelectionResultView::sizeHint() const {
    QLayout* column = layout();
    const int height = column->hasHeightForWidth() ? column->heightForWidth(width) : column->sizeHint().height();
    return {width, height};
}

void SelectionResultView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPanelCard(painter, QRectF(rect()), cornerRadius(appearance_.size), palette());
}

struct SelectionResultWindow::State {
    std::optional<FloatingPanel> panel;
    Copy onCopy;
    std::function<void()> onClosed;
};

SelectionResultWindow::SelectionResultWindow() : state_(std::make_shared<State>()) {}

SelectionResultWindow::~SelectionResultWindow() = default;

bool SelectionResultWindow::isVisible() const { return state_->panel && state_->panel->isVisible(); }

std::optional<platform::Rect> SelectionResultWindow::frame() const {
    if (!state_->panel) return std::nullopt;
    return state_->panel->frame();
}

std::optional<bool> SelectionResultWindow::hasPointer() const {
    if (!isVisible()) return std::nullopt;
    return state_->panel->hasPointer();
}

void SelectionResultWindow::orderOut() {
    if (isVisible()) state_->panel->orderOut();
}

void SelectionResultWindow::setOnClosed(std::function<void()> closed) { state_->onClosed = std::move(closed); }

void SelectionResultWindow::show(std::string title, SelectionResultState state, SelectionAppearance appearance,
                                 platform::Point near, Copy copy) {
    State& window = *state_;
    window.onCopy = std::move(copy);
    if (!window.panel) window.panel.emplace("selectionAnswer");
    std::weak_ptr<State> weak = state_;
    auto copyAnswer = [weak](const std::string& text) {
        if (auto state = weak.lock(); state && state->onCopy) state->onCopy(text);
    };
    auto close = [weak] {
        auto state = weak.lock();
        if (!state || !state->panel || !state->panel->isVisible()) return;
        state->panel->orderOut();
        if (state->onClosed) state->onClosed();
    };
    window.panel->setContent(
        new SelectionResultView(std::move(title), std::move(state), appearance, copyAnswer, close));
    const auto screens = platform::screens();
    window.panel->place(
        SelectionPlacement::answerOrigin(near, window.panel->size(), screens->screens(), screens->mainScreen()));
    // A panel already on screen takes its new content and place at once.
    if (!window.panel->isVisible()) window.panel->fadeIn(fadeInSeconds);
}

QWidget* SelectionResultWindow::windowForTesting() const { return state_->panel ? state_->panel->window() : nullptr; }

}  // namespace pellory::selection
