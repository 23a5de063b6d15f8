#include "Pellory/bindings/BindingRows.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "ActionKit/WindowManager.h"
#include "CoreKit/bindings/MappingStore.h"
#include "Pellory/bindings/ActionKind.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"
#include "gestures/SystemGestureSettings.h"

namespace pellory {

namespace BindingRowText {

std::string trigger(const Mapping& mapping) { return mapping.trigger.displayString(); }

std::string action(const Mapping& mapping, const AppNames& appNames) {
    if (const auto* open = mapping.action.as<ActionSpec::LaunchOrActivate>())
        if (const auto found = appNames.find(open->bundleID); found != appNames.end() && !found->second.empty())
            return "Open " + found->second;
    // What the row types, and the terminal's own keys it types there instead.
    if (const auto* system = mapping.action.as<ActionSpec::System>()) {
        if (system->command == SystemCommand::copy)
            return mapping.action.displayString() + " (Ctrl+C; Ctrl+Shift+C in a terminal)";
        if (system->command == SystemCommand::closeWindow)
            return mapping.action.displayString() + " (Ctrl+W; Ctrl+Shift+W in a terminal)";
    }
    return mapping.action.displayString();
}

std::string title(const Mapping& mapping, const AppNames& appNames) {
    return mapping.name.empty() ? action(mapping, appNames) : mapping.name;
}

std::optional<std::string> actionLine(const Mapping& mapping, const AppNames& appNames) {
    if (mapping.name.empty()) return std::nullopt;
    return action(mapping, appNames);
}

std::optional<std::string> scopeLine(const Mapping& mapping) {
    if (!mapping.scope || !mapping.scope->bundleID()) return std::nullopt;
    return mapping.scope->displayName();
}

std::optional<std::string> conflictWarning(const Mapping& mapping, const SystemGestureSettings& settings) {
    const auto* gesture = mapping.trigger.gesture();
    if (!gesture || !mapping.isEnabled) return std::nullopt;
    const auto found = SystemGestureConflicts::conflict(*gesture, settings);
    if (!found) return std::nullopt;
    return "Your desktop also uses this gesture for " + found->systemFeature + ". " + found->advice;
}

std::string heldElsewhere(const HotkeySpec& spec) {
    return spec.displayString() +
           " is taken by another program (usually the window manager), so this shortcut does not act.";
}

std::optional<std::string> heldElsewhereWarning(const Mapping& mapping, const std::vector<HotkeySpec>& held) {
    const auto* hotkey = mapping.trigger.hotkey();
    if (!hotkey || !mapping.isEnabled || std::ranges::find(held, *hotkey) == held.end()) return std::nullopt;
    return heldElsewhere(*hotkey);
}

std::optional<std::string> unavailableWarning(const Mapping& mapping) {
    const auto kind = ActionKinds::of(mapping.action);
    auto reason = ActionKinds::unavailableReason(kind);
    // Read at each redraw: the desktop may stop or start letting windows be moved while the program runs.
    if (!reason && kind == ActionKind::window) reason = WindowManager::whyCannotMoveWindows();
    if (!reason) return std::nullopt;
    return "This action cannot run here: " + *reason;
}

}  // namespace BindingRowText

namespace {

constexpr int triangleSize = 16;

QLabel* plainLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* captionLabel(QWidget* parent, const char* name) {
    auto* label = plainLabel(parent, name);
    TextStyle::apply(label, TextStyle::Style::caption);
    TextStyle::setSecondary(label, true);
    return label;
}

void setLine(QLabel* label, const std::optional<std::string>& text) {
    label->setText(TextStyle::text(text.value_or("")));
    label->setVisible(text.has_value());
}

}  // namespace

BindingRow::BindingRow(const Mapping& mapping, std::shared_ptr<MappingStore> store, QWidget* parent)
    : QWidget(parent), mapping_(mapping), store_(std::move(store)), dimming_(new QGraphicsOpacityEffect(this)) {
    setObjectName("binding-row");
    setGraphicsEffect(dimming_);
    toggle_ = new QCheckBox(this);
    toggle_->setObjectName("binding-enabled");
    toggle_->setAccessibleName(QStringLiteral("Enabled"));
    trigger_ = plainLabel(this, "binding-trigger");
    title_ = plainLabel(this, "binding-title");
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { store_->setEnabled(on, mapping_.id); });
}

BindingRow::~BindingRow() = default;

void BindingRow::setMapping(const Mapping& mapping) {
    mapping_ = mapping;
    toggle_->setChecked(mapping.isEnabled);
    dimming_->setOpacity(mapping.isEnabled ? 1.0 : 0.5);
    trigger_->setText(TextStyle::text(BindingRowText::trigger(mapping)));
    title_->setText(TextStyle::text(BindingRowText::title(mapping, appNames_)));
}

void BindingRow::setAppNames(const BindingRowText::AppNames& appNames) {
    if (appNames == appNames_) return;
    appNames_ = appNames;
    setMapping(mapping_);
}

void BindingRow::setSelected(bool selected) {
    const auto role = selected ? QPalette::HighlightedText : QPalette::WindowText;
    for (auto* label : {trigger_, title_}) label->setForegroundRole(role);
}

void BindingRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onClick) {
        onClick();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void BindingRow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onDoubleClick) {
        onDoubleClick();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void BindingRow::contextMenuEvent(QContextMenuEvent* event) {
    if (!onContextMenu) return QWidget::contextMenuEvent(event);
    onContextMenu(event->globalPos());
    event->accept();
}

MappingRow::MappingRow(const Mapping& mapping, std::shared_ptr<MappingStore> store, QWidget* parent)
    : BindingRow(mapping, std::move(store), parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(12);
    row->addWidget(toggle_, 0, Qt::AlignVCenter);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() > 0 ? font().pointSizeF() : mono.pointSizeF());
    trigger_->setFont(mono);
    // Room for a shortcut written out as Linux desktops write it: "Ctrl+Alt+Super+Right".
    trigger_->setFixedWidth(QFontMetrics(mono).horizontalAdvance(QString(22, u'0')));
    row->addWidget(trigger_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    texts->addWidget(title_);
    action_ = captionLabel(this, "binding-action");
    texts->addWidget(action_);
    heldLine_ = captionLabel(this, "binding-held-elsewhere");
    heldLine_->setWordWrap(true);
    TextStyle::setTextColor(heldLine_, TextStyle::orange());
    texts->addWidget(heldLine_);
    row->addLayout(texts, 1);

    heldIcon_ = Form::symbolLabel("exclamationmark.triangle.fill", triangleSize, this);
    heldIcon_->setObjectName("binding-conflict");
    Form::setSymbol(heldIcon_, "exclamationmark.triangle.fill", triangleSize, TextStyle::orange());
    row->addWidget(heldIcon_, 0, Qt::AlignVCenter);
    MappingRow::setMapping(mapping);
}

void MappingRow::setMapping(const Mapping& mapping) {
    BindingRow::setMapping(mapping);
    setLine(action_, BindingRowText::actionLine(mapping, appNames_));
    showHeldElsewhere();
}

void MappingRow::setHeldElsewhere(const std::vector<HotkeySpec>& held) {
    held_ = held;
    showHeldElsewhere();
}

void MappingRow::showHeldElsewhere() {
    auto warning = BindingRowText::unavailableWarning(mapping_);
    if (!warning) warning = BindingRowText::heldElsewhereWarning(mapping_, held_);
    setLine(heldLine_, warning);
    heldIcon_->setToolTip(TextStyle::text(warning.value_or("")));
    heldIcon_->setVisible(warning.has_value());
}

GestureRow::GestureRow(const Mapping& mapping, std::shared_ptr<MappingStore> store, QWidget* parent)
    : BindingRow(mapping, std::move(store), parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(12);
    row->addWidget(toggle_, 0, Qt::AlignVCenter);
    trigger_->setFixedWidth(165);
    row->addWidget(trigger_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    texts->addWidget(title_);
    auto* second = new QHBoxLayout();
    second->setSpacing(6);
    action_ = captionLabel(this, "binding-action");
    scope_ = captionLabel(this, "binding-scope");
    second->addWidget(action_);
    second->addWidget(scope_);
    second->addStretch(1);
    texts->addLayout(second);
    row->addLayout(texts, 1);

    conflict_ = Form::symbolLabel("exclamationmark.triangle.fill", triangleSize, this);
    conflict_->setObjectName("binding-conflict");
    Form::setSymbol(conflict_, "exclamationmark.triangle.fill", triangleSize, TextStyle::orange());
    row->addWidget(conflict_, 0, Qt::AlignVCenter);
    GestureRow::setMapping(mapping);
}

void GestureRow::setMapping(const Mapping& mapping) {
    BindingRow::setMapping(mapping);
    setLine(action_, BindingRowText::actionLine(mapping, appNames_));
    setLine(scope_, BindingRowText::scopeLine(mapping));
    TextStyle::setTextColor(scope_, TextStyle::accent(scope_));
    const auto warning = BindingRowText::conflictWarning(mapping, SystemGestureSettings::current());
    conflict_->setToolTip(TextStyle::text(warning.value_or("")));
    conflict_->setVisible(warning.has_value());
}

}  // namespace pellory
