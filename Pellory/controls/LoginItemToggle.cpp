#include "Pellory/controls/LoginItemToggle.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "CoreKit/system/LoginItemController.h"
#include "CoreKit/system/PermissionsMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/SessionKind.h"
#include "Pellory/ui/icons/Symbols.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/bundle/InstallLayout.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

namespace {

constexpr int spacing = 6;

}  // namespace

struct LoginItemToggle::State {
    std::shared_ptr<LoginItemController> controller;
    std::shared_ptr<PermissionsMonitor> permissions;
    std::optional<QString> caption;
    platform::ScopedConnection controllerChanged;
    platform::ScopedConnection permissionsChanged;
    QCheckBox* toggle = nullptr;
    QWidget* warningRow = nullptr;
    QLabel* warningText = nullptr;
    QPushButton* openButton = nullptr;
    QLabel* captionLabel = nullptr;
    std::string program;  // the line sway's configuration would run
};

LoginItemToggle::Content LoginItemToggle::content(const LoginItemState& state, const std::optional<QString>& caption) {
    Content content;
    content.isOn = state.isOn();
    if (auto note = state.note()) {
        content.warning = QString::fromStdString(*note);
        content.showsOpenButton = state.as<LoginItemState::RequiresApproval>() != nullptr;
    } else {
        content.caption = caption;
    }
    return content;
}

LoginItemToggle::Content LoginItemToggle::content(const LoginItemState& state, const std::optional<QString>& caption,
                                                  const platform::SessionKind& session, const std::string& program) {
    Content content = LoginItemToggle::content(state, caption);
    const auto note = platform::sessionText(platform::SessionText::loginItemNote, session, program);
    if (content.warning || note.empty()) return content;
    content.caption.reset();
    content.warning = QString::fromStdString(note);
    return content;
}

LoginItemToggle::LoginItemToggle(std::shared_ptr<AppCoordinator> coordinator, std::optional<QString> caption,
                                 QWidget* parent)
    : QWidget(parent), state_(std::make_unique<State>()) {
    state_->controller = coordinator->loginItem();
    state_->permissions = coordinator->permissions();
    state_->caption = std::move(caption);
    state_->program = platform::InstallLayout::current().program().string();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);

    state_->toggle = new QCheckBox(QStringLiteral("Open Pellory at login"), this);
    state_->toggle->setObjectName("loginItemSwitch");
    // Aligned items get no more than their hint's width: wrapped text below must have the full width.
    column->addWidget(state_->toggle, 0, Qt::AlignLeft);

    const QFont callout = TextStyle::font(TextStyle::Style::callout, font());
    state_->warningRow = new QWidget(this);
    state_->warningRow->setObjectName("loginItemWarning");
    auto* row = new QHBoxLayout(state_->warningRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    auto* symbol = new QLabel(state_->warningRow);
    const int symbolSize = QFontMetrics(callout).height();
    TextStyle::showSymbol(symbol, "exclamationmark.triangle.fill", symbolSize);
    state_->warningText = new QLabel(state_->warningRow);
    state_->warningText->setObjectName("loginItemWarningText");
    state_->warningText->setWordWrap(true);
    state_->warningText->setFont(callout);
    TextStyle::setWarning(state_->warningText);
    state_->openButton = new QPushButton(QStringLiteral("Open"), state_->warningRow);
    state_->openButton->setObjectName("loginItemOpenButton");
    state_->openButton->setFont(callout);
    state_->openButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addWidget(state_->warningText, 1, Qt::AlignTop);
    row->addWidget(state_->openButton, 0, Qt::AlignTop);
    column->addWidget(state_->warningRow);

    state_->captionLabel = new QLabel(this);
    state_->captionLabel->setObjectName("loginItemCaption");
    state_->captionLabel->setWordWrap(true);
    state_->captionLabel->setFont(callout);
    TextStyle::setSecondary(state_->captionLabel, true);
    column->addWidget(state_->captionLabel);

    // clicked, not toggled: only the user's change goes to the controller, never refresh()'s.
    QObject::connect(state_->toggle, &QCheckBox::clicked, this, [this](bool on) {
        state_->controller->setEnabled(on);
        refresh();
    });
    QObject::connect(state_->openButton, &QPushButton::clicked, this,
                     [this] { state_->controller->openLoginItemsSettings(); });
    state_->controllerChanged = state_->controller->changed.connect([this] { refresh(); });
    // The session's route comes with the permissions' reading.
    state_->permissionsChanged = state_->permissions->changed.connect([this] { refresh(); });
    refresh();
}

LoginItemToggle::~LoginItemToggle() = default;

void LoginItemToggle::refresh() {
    const auto shown =
        content(state_->controller->state(), state_->caption, sessionKind(*state_->permissions), state_->program);
    state_->toggle->setChecked(shown.isOn);
    state_->warningText->setText(shown.warning.value_or(QString()));
    state_->openButton->setVisible(shown.showsOpenButton);
    state_->warningRow->setVisible(shown.warning.has_value());
    state_->captionLabel->setText(shown.caption.value_or(QString()));
    state_->captionLabel->setVisible(shown.caption.has_value());
}

void LoginItemToggle::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The user may have changed the item elsewhere since this was last on screen.
    platform::mainQueue().async([weak = std::weak_ptr(state_->controller)] {
        if (auto controller = weak.lock()) controller->refresh();
    });
}

}  // namespace pellory
