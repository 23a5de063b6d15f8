#include "Pellory/bindings/EngineWarning.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "CoreKit/system/AppInfo.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/app/SessionKind.h"
#include "Pellory/bindings/BindingRows.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory {

EngineWarningContent engineWarningContent(const std::string& message, std::optional<Permission> blocking,
                                          const std::string& appName, const platform::SessionKind& session) {
    EngineWarningContent content;
    content.blocking = blocking;
    if (!blocking) {
        content.explanation = message;
        return content;
    }
    const bool access = *blocking == Permission::accessibility;
    using platform::SessionText;
    const auto reason =
        platform::sessionText(
            access ? SessionText::accessibilityBannerReason : SessionText::inputMonitoringBannerReason, session)
            .value_or(rationale(*blocking, session));
    content.explanation =
        appName + " needs " + std::string(displayName(*blocking)) + " permission. " + std::string(reason);
    content.grantNote =
        std::string(platform::sessionText(
                        access ? SessionText::accessibilityGrantNote : SessionText::inputMonitoringGrantNote, session)
                        .value_or(""));
    return content;
}

EngineWarningContent heldElsewhereContent(const std::vector<HotkeySpec>& held) {
    EngineWarningContent content;
    content.title = EngineWarningText::heldElsewhereTitle;
    content.heldElsewhere = true;
    for (const auto& spec : held) {
        if (!content.explanation.empty()) content.explanation += "\n";
        content.explanation += BindingRowText::heldElsewhere(spec);
    }
    return content;
}

namespace {

constexpr int warningTriangleSize = 18;

// A borderless button in the small size: the desktop's nearest to a link.
QToolButton* linkButton(const char* title, const char* name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(TextStyle::text(title));
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setCursor(Qt::PointingHandCursor);
    TextStyle::apply(button, TextStyle::Style::caption);
    return button;
}

QLabel* secondaryLabel(const QString& text, TextStyle::Style style, const char* name, QWidget* parent) {
    auto* label = Form::label(text, style, true, parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

EngineWarning::EngineWarning(const std::string& message, const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment), message_(message) {
    setObjectName("engine-warning");
    setAutoFillBackground(true);
    // Orange at a tenth of its strength over the window.
    QPalette tinted = palette();
    QColor wash = TextStyle::orange();
    wash.setAlphaF(0.1f);
    tinted.setColor(QPalette::Window, wash);
    setPalette(tinted);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    auto* triangle = Form::symbolLabel("exclamationmark.triangle.fill", warningTriangleSize, this);
    Form::setSymbol(triangle, "exclamationmark.triangle.fill", warningTriangleSize, TextStyle::orange());
    row->addWidget(triangle, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    title_ = Form::label(TextStyle::text(EngineWarningText::title), TextStyle::Style::headline, false, this);
    title_->setObjectName("engine-warning-title");
    texts->addWidget(title_);
    explanation_ = secondaryLabel({}, TextStyle::Style::callout, "engine-warning-explanation", this);
    texts->addWidget(explanation_);

    permissionLines_ = new QWidget(this);
    permissionLines_->setObjectName("engine-warning-grant-note");
    auto* lines = new QVBoxLayout(permissionLines_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    grantNote_ = secondaryLabel({}, TextStyle::Style::caption, "engine-warning-note", permissionLines_);
    lines->addWidget(grantNote_);
    help_ = secondaryLabel({}, TextStyle::Style::caption, "engine-warning-help", permissionLines_);
    help_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(help_);
    texts->addWidget(permissionLines_);
    row->addLayout(texts, 1);

    auto* buttons = new QVBoxLayout();
    buttons->setSpacing(4);
    grant_ = new QPushButton(TextStyle::text(EngineWarningText::grant), this);
    grant_->setObjectName("engine-warning-grant");
    grant_->setDefault(true);
    settings_ = linkButton(EngineWarningText::howToAllow, "engine-warning-settings", this);
    retry_ = new QPushButton(TextStyle::text(EngineWarningText::retry), this);
    retry_->setObjectName("engine-warning-retry");
    tryAgain_ = new QPushButton(TextStyle::text(EngineWarningText::tryAgain), this);
    tryAgain_->setObjectName("engine-warning-try-again");
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{grant_, settings_, retry_, tryAgain_})
        buttons->addWidget(button, 0, Qt::AlignRight);
    buttons->addStretch(1);
    row->addLayout(buttons);

    connect(grant_, &QPushButton::clicked, this, [this] { grant(); });
    connect(settings_, &QToolButton::clicked, this, [this] { openSettings(); });
    connect(retry_, &QPushButton::clicked, this, [this] { retry(); });
    connect(tryAgain_, &QPushButton::clicked, this, [this] { tryAgain(); });

    permissionsChanged_ = environment_.permissions->changed.connect([this] { refresh(); });
    enginesChanged_ = environment_.coordinator->inputEngines()->changed.connect([this] { refresh(); });
    refresh();
}

EngineWarning::~EngineWarning() = default;

void EngineWarning::setMessage(const std::string& message) {
    message_ = message;
    refresh();
}

EngineWarningContent EngineWarning::content() const {
    // A running engine has no error to tell; then only the combinations others hold are news.
    if (message_.empty()) {
        const auto& held = environment_.coordinator->inputEngines()->shortcutsHeldElsewhere();
        if (!held.empty()) return heldElsewhereContent(held);
    }
    return engineWarningContent(message_, environment_.coordinator->inputEngines()->blockingPermission(),
                                AppInfo::displayName(), sessionKind(*environment_.permissions));
}

void EngineWarning::grant() {
    if (!shownPermission_) return;
    const Permission permission = *shownPermission_;
    environment_.coordinator->inputEngines()->requestPermission(permission);
    // Where no prompt can grant it, the user changes it by hand.
    if (!isGranted(environment_.permissions->state(permission))) showHelp(permission);
}

void EngineWarning::openSettings() {
    if (!shownPermission_) return;
    const Permission permission = *shownPermission_;
    if (!environment_.coordinator->inputEngines()->openPermissionSettings(permission)) showHelp(permission);
}

void EngineWarning::retry() { environment_.coordinator->inputEngines()->retryEngines(); }

void EngineWarning::tryAgain() { environment_.coordinator->inputEngines()->retryShortcutsHeldElsewhere(); }

void EngineWarning::showHelp(Permission permission) {
    helpFor_ = permission;
    refresh();
}

void EngineWarning::refresh() {
    const auto shown = content();
    shownPermission_ = shown.blocking;
    if (helpFor_ != shown.blocking) helpFor_.reset();
    title_->setText(TextStyle::text(shown.title));
    explanation_->setText(TextStyle::text(shown.explanation));
    permissionLines_->setVisible(shown.blocking.has_value());
    grantNote_->setText(TextStyle::text(shown.grantNote));
    help_->setText(helpFor_ ? TextStyle::text(environment_.permissions->helpText(*helpFor_)) : QString());
    help_->setVisible(helpFor_.has_value());
    grant_->setVisible(shown.blocking.has_value());
    settings_->setVisible(shown.blocking.has_value());
    retry_->setVisible(!shown.heldElsewhere);
    tryAgain_->setVisible(shown.heldElsewhere);
}

}  // namespace pellory
