#include "Pellory/settings/PermissionRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Pellory/app/SessionKind.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory {

PermissionRowState permissionRowState(Permission permission, PermissionState state,
                                      const std::optional<std::string>& help, const platform::SessionKind& session) {
    const bool granted = isGranted(state);
    PermissionRowState result;
    result.symbol = granted ? "checkmark.circle.fill" : "exclamationmark.circle.fill";
    result.isGranted = granted;
    result.title = std::string(displayName(permission));
    result.explanation = std::string(rationale(permission, session));
    result.showsGrant = !granted;
    if (!granted) result.help = help;
    return result;
}

bool grantPermission(PermissionsMonitor& permissions, Permission permission) {
    if (permission == Permission::inputMonitoring)
        permissions.requestInputMonitoring();
    else
        permissions.promptForAccessibility();
    return permissions.openSettings(permission);
}

PermissionRow::PermissionRow(std::shared_ptr<PermissionsMonitor> permissions, Permission permission, QWidget* parent)
    : QWidget(parent), permissions_(std::move(permissions)), permission_(permission) {
    setObjectName(TextStyle::text("permission-" + std::string(rawValue(permission))));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    status_ = Form::symbolLabel("exclamationmark.circle.fill", Form::largeSymbolSize, this);
    status_->setObjectName("permission-status");
    row->addWidget(status_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = Form::label({}, TextStyle::Style::headline, false, this);
    title_->setObjectName("permission-title");
    explanation_ = Form::caption({}, this);
    explanation_->setObjectName("permission-explanation");
    helpLabel_ = Form::caption({}, this);
    helpLabel_->setObjectName("permission-help");
    helpLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(title_);
    texts->addWidget(explanation_);
    texts->addWidget(helpLabel_);
    row->addLayout(texts, 1);

    grantButton_ = new QPushButton(QString::fromUtf8("Grant…"), this);
    grantButton_->setObjectName("permission-grant");
    row->addWidget(grantButton_, 0, Qt::AlignTop);
    connect(grantButton_, &QPushButton::clicked, this, [this] { grant(); });

    connection_ = permissions_->changed.connect([this] { refresh(); });
    refresh();
}

PermissionRow::~PermissionRow() = default;

PermissionRowState PermissionRow::state() const {
    // The last reading's fix, else what Grant found.
    auto help = permissions_->help(permission_);
    if (!help) help = help_;
    return permissionRowState(permission_, permissions_->state(permission_), help, sessionKind(*permissions_));
}

void PermissionRow::grant() {
    if (!grantPermission(*permissions_, permission_)) help_ = permissions_->helpText(permission_);
    refresh();
}

void PermissionRow::refresh() {
    const auto shown = state();
    Form::setSymbol(status_, shown.symbol, Form::largeSymbolSize,
                    shown.isGranted ? TextStyle::green() : TextStyle::orange());
    title_->setText(TextStyle::text(shown.title));
    explanation_->setText(TextStyle::text(shown.explanation));
    helpLabel_->setText(TextStyle::text(shown.help.value_or("")));
    helpLabel_->setVisible(shown.help.has_value());
    grantButton_->setVisible(shown.showsGrant);
}

}  // namespace pellory
