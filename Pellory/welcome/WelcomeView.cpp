#include "Pellory/welcome/WelcomeView.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "CoreKit/settings/AppSettings.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/app/SessionKind.h"
#include "Pellory/controls/LoginItemToggle.h"
#include "Pellory/ui/icons/AppIconView.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/PiecesByTurn.h"
#include "Pellory/ui/style/TextStyle.h"
#include "Pellory/welcome/FeatureRow.h"
#include "Pellory/welcome/WelcomeModel.h"
#include "gestures/SystemGestureSettings.h"

namespace pellory {

namespace {

using TextStyle::Style;
using TextStyle::text;

QLabel* label(std::string_view value, Style style, bool secondary, QWidget* parent, const char* name = nullptr) {
    auto* result = Form::label(text(value), style, secondary, parent);
    if (name) result->setObjectName(name);
    return result;
}

// A text with **bold** and *italic* spans.
QLabel* markdownLabel(std::string_view value, Style style, bool secondary, QWidget* parent, const char* name) {
    auto* result = label(value, style, secondary, parent, name);
    result->setTextFormat(Qt::MarkdownText);
    return result;
}

QWidget* warning(std::string_view value, Style style, QWidget* parent, const char* name) {
    auto* box = Form::warning(text(value), style, parent).box;
    box->setObjectName(name);
    return box;
}

QGroupBox* groupBox(QWidget* parent, int spacing, QBoxLayout*& content) {
    auto* box = new QGroupBox(parent);
    content = new QVBoxLayout(box);
    content->setContentsMargins(6, 6, 6, 6);
    content->setSpacing(spacing);
    return box;
}

QWidget* page(QWidget* parent, const char* name, int spacing, QVBoxLayout*& column) {
    auto* result = new QWidget(parent);
    result->setObjectName(name);
    column = new QVBoxLayout(result);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return result;
}

// One dot per step; those up to the current step in the accent colour.
class StepDots : public QWidget {
public:
    StepDots(const WelcomeModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        setObjectName("welcome-dots");
        const int count = static_cast<int>(allWelcomeSteps.size());
        setFixedSize(count * diameter + (count - 1) * spacing, diameter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor unlit = TextStyle::secondary(this);
        unlit.setAlphaF(0.3f);
        int x = 0;
        for (auto step : allWelcomeSteps) {
            painter.setBrush(model_.isDotLit(step) ? TextStyle::accent(this) : unlit);
            painter.drawEllipse(QRectF(x, 0, diameter, diameter));
            x += diameter + spacing;
        }
    }

private:
    static constexpr int diameter = 6;
    static constexpr int spacing = 6;
    const WelcomeModel& model_;
};

}  // namespace

struct WelcomeView::State {
    explicit State(std::shared_ptr<AppCoordinator> coordinator, std::function<void()> onFinish)
        : model(std::move(coordinator), std::move(onFinish)) {}

    WelcomeModel model;
    QStackedWidget* steps = nullptr;
    StepDots* dots = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* primaryButton = nullptr;

    AppIconView* icon = nullptr;

    QLabel* statusSymbol = nullptr;
    QLabel* statusTitle = nullptr;
    QPushButton* grantButton = nullptr;
    QLabel* grantHint = nullptr;
    QLabel* grantHelp = nullptr;

    // What the desktop's own swipes do, shown only with a touchpad to swipe on.
    QWidget* systemMayAct = nullptr;
    QLabel* passiveReading = nullptr;
    QLabel* conflicts = nullptr;
    QLabel* safest = nullptr;
    QLabel* noTouchpad = nullptr;
    QPushButton* openTrackpadSettings = nullptr;

    QWidget* stillNotGranted = nullptr;

    platform::ScopedConnection modelChanged, permissionsChanged, settingsChanged, enginesChanged;
    // The steps after the first, one a turn; last, so none runs once the rest is gone.
    PiecesByTurn pages;
};

WelcomeView::WelcomeView(std::shared_ptr<AppCoordinator> coordinator, std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent), state_(std::make_unique<State>(coordinator, std::move(onFinish))) {
    setObjectName("welcome-view");
    setFixedSize(static_cast<int>(WelcomeText::width), static_cast<int>(WelcomeText::height));
    auto& s = *state_;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* stepArea = new QWidget(this);
    auto* stepAreaLayout = new QVBoxLayout(stepArea);
    stepAreaLayout->setContentsMargins(40, 36, 40, 0);
    s.steps = new QStackedWidget(stepArea);
    s.steps->setObjectName("welcome-steps");
    stepAreaLayout->addWidget(s.steps);
    column->addWidget(stepArea, 1);

    buildPage(0);
    // The other steps one a turn after, each drawn as it comes, so that the start does not lay
    // them all out at once; a step asked for sooner is built then.
    for (int index = 1; index < static_cast<int>(allWelcomeSteps.size()); ++index)
        s.pages.add([this, index] {
            if (buildPage(index)) refresh();
        });

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(14, 14, 14, 14);
    s.dots = new StepDots(s.model, this);
    bar->addWidget(s.dots, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    s.backButton = new QPushButton(text(WelcomeText::back), this);
    s.backButton->setObjectName("welcome-back");
    connect(s.backButton, &QPushButton::clicked, this, [this] { state_->model.back(); });
    bar->addWidget(s.backButton);
    s.primaryButton = new QPushButton(this);
    s.primaryButton->setObjectName("welcome-primary");
    s.primaryButton->setDefault(true);
    connect(s.primaryButton, &QPushButton::clicked, this, [this] { state_->model.primaryAction(); });
    bar->addWidget(s.primaryButton);
    column->addLayout(bar);

    s.modelChanged = s.model.changed.connect([this] { refresh(); });
    s.permissionsChanged = coordinator->permissions()->changed.connect([this] { refresh(); });
    // A touchpad plugged in or taken away while the gestures step is up.
    s.enginesChanged = coordinator->inputEngines()->changed.connect([this] { refresh(); });
    s.settingsChanged = coordinator->settings()->changed.connect([this](AppSettings::Setting setting) {
        if (setting == AppSettings::Setting::menuBarIconStyle) refresh();
    });
    refresh();
}

WelcomeView::~WelcomeView() = default;

// Builds the step's page, and those before it, unless built already; says whether it built any.
bool WelcomeView::buildPage(int index) {
    auto& s = *state_;
    bool built = false;
    while (s.steps->count() <= index && s.steps->count() < static_cast<int>(allWelcomeSteps.size())) {
        addPage(s.steps->count());
        built = true;
    }
    return built;
}

void WelcomeView::addPage(int index) {
    auto& s = *state_;
    const auto& coordinator = s.model.coordinator();
    const auto session = sessionKind(*coordinator);
    switch (index) {
    case 0: {
        QVBoxLayout* layout = nullptr;
        auto* welcome = page(s.steps, "welcome-step-welcome", 18, layout);
        s.icon = new AppIconView(coordinator->settings()->menuBarIconStyle(), 96, welcome);
        s.icon->setObjectName("welcome-icon");
        layout->addWidget(s.icon, 0, Qt::AlignHCenter);
        auto* title = label(WelcomeText::welcomeTitle, Style::largeTitle, false, welcome, "welcome-title");
        title->setAlignment(Qt::AlignHCenter);
        layout->addWidget(title);
        auto* subtitle = label(*platform::sessionText(platform::SessionText::welcomeSubtitle, session), Style::title3,
                               true, welcome, "welcome-subtitle");
        subtitle->setAlignment(Qt::AlignHCenter);
        layout->addWidget(subtitle);
        auto* rows = new QVBoxLayout;
        rows->setContentsMargins(0, 4, 0, 0);
        rows->setSpacing(12);
        for (const auto& feature : WelcomeText::features) {
            auto* row = new FeatureRow(feature.icon, feature.title, WelcomeText::detailFor(feature, session), welcome);
            row->setObjectName(QStringLiteral("welcome-feature-") + text(feature.icon));
            rows->addWidget(row);
        }
        layout->addLayout(rows);
        layout->addStretch(1);
        s.steps->addWidget(welcome);
        break;
    }
    case 1: {
        const auto access = WelcomeText::inputAccessTexts(session);
        QVBoxLayout* layout = nullptr;
        auto* permission = page(s.steps, "welcome-step-permission", 16, layout);
        layout->addWidget(
            label(WelcomeText::permissionTitle, Style::largeTitle, false, permission, "permission-title"));
        layout->addWidget(
            markdownLabel(access.permissionSubtitle, Style::title3, true, permission, "permission-subtitle"));

        QBoxLayout* content = nullptr;
        auto* box = groupBox(permission, 10, content);
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        s.statusSymbol = new QLabel(box);
        s.statusSymbol->setObjectName("accessibility-symbol");
        row->addWidget(s.statusSymbol, 0, Qt::AlignVCenter);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        s.statusTitle = label({}, Style::headline, false, box, "accessibility-status");
        lines->addWidget(s.statusTitle);
        lines->addWidget(label(WelcomeText::accessibilityDetail, Style::callout, true, box, "accessibility-detail"));
        row->addLayout(lines, 1);
        s.grantButton = new QPushButton(text(WelcomeText::grant), box);
        s.grantButton->setObjectName("accessibility-grant");
        connect(s.grantButton, &QPushButton::clicked, this, [this] { state_->model.grantAccessibility(); });
        row->addWidget(s.grantButton, 0, Qt::AlignVCenter);
        content->addLayout(row);
        s.grantHint = markdownLabel(access.grantHint, Style::callout, true, box, "accessibility-hint");
        content->addWidget(s.grantHint);
        // What to change by hand where no settings page opened; it may hold commands to copy.
        s.grantHelp = label({}, Style::callout, true, box, "accessibility-help");
        s.grantHelp->setTextInteractionFlags(Qt::TextSelectableByMouse);
        content->addWidget(s.grantHelp);
        layout->addWidget(box);

        layout->addWidget(markdownLabel(access.whyNeeded, Style::callout, true, permission, "permission-why"));
        layout->addStretch(1);
        s.steps->addWidget(permission);
        break;
    }
    case 2: {
        const auto access = WelcomeText::inputAccessTexts(session);
        QVBoxLayout* layout = nullptr;
        auto* gestures = page(s.steps, "welcome-step-gestures", 16, layout);
        layout->addWidget(label(WelcomeText::gesturesTitle, Style::largeTitle, false, gestures, "gestures-title"));
        layout->addWidget(label(access.gesturesSubtitle, Style::title3, true, gestures, "gestures-subtitle"));

        QBoxLayout* content = nullptr;
        auto* box = groupBox(gestures, 8, content);
        s.systemMayAct = warning(WelcomeText::systemMayAct, Style::headline, box, "gestures-system-may-act");
        content->addWidget(s.systemMayAct);
        s.passiveReading = label(WelcomeText::passiveReading, Style::callout, true, box, "gestures-passive");
        content->addWidget(s.passiveReading);
        s.conflicts = label({}, Style::callout, false, box, "gestures-conflicts");
        content->addWidget(s.conflicts);
        s.noTouchpad = label(WelcomeText::noTouchpad, Style::callout, false, box, "gestures-no-touchpad");
        content->addWidget(s.noTouchpad);
        auto* open = new QPushButton(text(WelcomeText::openTrackpadSettings), box);
        open->setObjectName("gestures-open-settings");
        connect(open, &QPushButton::clicked, this, [this] { state_->model.openTrackpadSettings(); });
        s.openTrackpadSettings = open;
        content->addWidget(open, 0, Qt::AlignLeft);
        layout->addWidget(box);

        s.safest = label(WelcomeText::safestGestures, Style::callout, true, gestures, "gestures-safest");
        layout->addWidget(s.safest);
        layout->addStretch(1);
        s.steps->addWidget(gestures);
        break;
    }
    default: {
        QVBoxLayout* layout = nullptr;
        auto* ready = page(s.steps, "welcome-step-ready", 18, layout);
        auto* check = new QLabel(ready);
        check->setObjectName("ready-symbol");
        check->setPixmap(TextStyle::symbol("checkmark.circle.fill", 64, TextStyle::green(), devicePixelRatioF()));
        layout->addWidget(check, 0, Qt::AlignHCenter);
        auto* title = label(WelcomeText::readyTitle, Style::largeTitle, false, ready, "ready-title");
        title->setAlignment(Qt::AlignHCenter);
        layout->addWidget(title);
        auto* subtitle = label(*platform::sessionText(platform::SessionText::readySubtitle, session), Style::title3,
                               true, ready, "ready-subtitle");
        subtitle->setAlignment(Qt::AlignHCenter);
        layout->addWidget(subtitle);
        s.stillNotGranted = warning(WelcomeText::stillNotGranted, Style::callout, ready, "ready-not-granted");
        layout->addWidget(s.stillNotGranted);

        QBoxLayout* content = nullptr;
        auto* box = groupBox(ready, 0, content);
        auto* toggle = new LoginItemToggle(coordinator, text(WelcomeText::loginCaption), box);
        toggle->setObjectName("ready-login-item");
        content->addWidget(toggle);
        layout->addWidget(box);
        layout->addStretch(1);
        s.steps->addWidget(ready);
        break;
    }
    }
}

// The window keeps its width; a larger font, or a long help text, makes it taller rather than
// cutting text off.
void WelcomeView::fitHeight() {
    const int width = static_cast<int>(WelcomeText::width);
    int needed = static_cast<int>(WelcomeText::height);
    if (QLayout* column = layout()) {
        column->invalidate();
        needed = std::max(needed, column->totalHeightForWidth(width));
        needed = std::max(needed, column->totalMinimumSize().height());
    }
    if (height() != needed) setFixedSize(width, needed);
}

WelcomeModel& WelcomeView::model() { return state_->model; }

void WelcomeView::advance(int delta) { state_->model.advance(delta); }

void WelcomeView::refresh() {
    auto& s = *state_;
    const auto step = s.model.step();
    buildPage(rawValue(step));
    s.steps->setCurrentIndex(rawValue(step));
    s.backButton->setVisible(s.model.showsBack());
    s.primaryButton->setText(text(s.model.primaryTitle()));
    s.dots->update();

    s.icon->setStyle(s.model.coordinator()->settings()->menuBarIconStyle());

    const auto status = s.model.accessibility();
    if (s.statusSymbol) {
        s.statusSymbol->setPixmap(TextStyle::symbol(status.symbol, Form::largeSymbolSize,
                                                    status.isGranted ? TextStyle::green() : TextStyle::orange(),
                                                    devicePixelRatioF()));
        s.statusTitle->setText(text(status.title));
        s.grantButton->setVisible(status.showsGrant);
        s.grantHint->setVisible(status.showsGrant);
        const auto help = s.model.accessibilityHelp();
        s.grantHelp->setText(QString::fromStdString(help.value_or(std::string())));
        s.grantHelp->setVisible(help.has_value());
    }
    if (s.stillNotGranted) s.stillNotGranted->setVisible(!status.isGranted);

    // The system's switches may have changed since the step was last drawn.
    if (step == WelcomeStep::gestures) {
        // Without a touchpad there is nothing for the desktop to act on: only that gestures wait for one.
        const bool missing = s.model.touchpadMissing();
        s.noTouchpad->setVisible(missing);
        for (QWidget* about : {s.systemMayAct, static_cast<QWidget*>(s.passiveReading),
                               static_cast<QWidget*>(s.conflicts), static_cast<QWidget*>(s.safest)})
            about->setVisible(!missing);
        if (!missing) s.conflicts->setText(QString::fromStdString(conflictSummary(SystemGestureSettings::current())));
        s.openTrackpadSettings->setVisible(!missing && s.model.canOpenTrackpadSettings());
    }
    fitHeight();
}

void WelcomeView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        state_->model.primaryAction();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace pellory
