#include "Pellory/bindings/GestureEditor.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <algorithm>
#include <array>

#include "CoreKit/bindings/MappingStore.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/bindings/ActionEditor.h"
#include "Pellory/controls/Binding.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"
#include "gestures/GestureEngine.h"
#include "gestures/SystemGestureConflicts.h"
#include "gestures/SystemGestureSettings.h"

namespace pellory {

namespace {

constexpr std::array fingerCounts{3, 4, 5};

GestureSpec initialSpec(const Mapping& mapping) {
    if (const auto* gesture = mapping.trigger.gesture()) return *gesture;
    return GestureSpec{3, GestureKind::swipe, GestureDirection::up};
}

InputEngines& enginesOf(const ViewEnvironment& environment) { return *environment.coordinator->inputEngines(); }

}  // namespace

std::vector<GestureDirection> GestureEditor::availableDirections(GestureKind kind) {
    switch (kind) {
    case GestureKind::swipe:
        return {GestureDirection::up, GestureDirection::down, GestureDirection::left, GestureDirection::right};
    case GestureKind::tap: return {};
    case GestureKind::pinch:
    case GestureKind::rotate: return {GestureDirection::expand, GestureDirection::contract};
    }
    return {};
}

QString GestureEditor::label(GestureDirection direction, GestureKind kind) {
    // A rotation is stored as expand for clockwise and contract for counter-clockwise.
    if (kind == GestureKind::pinch && direction == GestureDirection::expand) return QStringLiteral("Spread apart");
    if (kind == GestureKind::pinch && direction == GestureDirection::contract) return QStringLiteral("Pinch together");
    if (kind == GestureKind::rotate && direction == GestureDirection::expand) return QStringLiteral("Clockwise");
    if (kind == GestureKind::rotate && direction == GestureDirection::contract)
        return QStringLiteral("Counter-clockwise");
    return TextStyle::text(displayName(direction));
}

std::optional<GestureDirection> GestureEditor::directionOnChangeTo(GestureKind kind) {
    switch (kind) {
    case GestureKind::swipe: return GestureDirection::up;
    case GestureKind::tap: return std::nullopt;
    case GestureKind::pinch:
    case GestureKind::rotate: return GestureDirection::contract;
    }
    return std::nullopt;
}

GestureEditor::GestureEditor(const Mapping& mapping, bool isNew, const ViewEnvironment& environment, QWidget* parent)
    : EditorSheet(isNew, QSize(520, 620), parent),
      environment_(environment),
      draft_(mapping),
      spec_(initialSpec(mapping)) {
    setObjectName("gesture-editor");
    // A sheet is a window of its own here, and a window without a title shows the program's name.
    setWindowTitle(isNew ? QStringLiteral("New Trackpad Gesture") : QStringLiteral("Edit Trackpad Gesture"));
    buildGestureSection();
    actionEditor_ = new ActionEditor(Binding<ActionSpec>{[this] { return draft_.action; },
                                                         [this](const ActionSpec& action) { draft_.action = action; }},
                                     environment_, addSection(), this);
    buildTryItSection();
    content()->addStretch(1);

    onConfirm = [this] { save(); };
    storeConnection_ = environment_.store->changed.connect([this] { refreshConflicts(); });
    enginesConnection_ = enginesOf(environment_).changed.connect([this] { refreshDetection(); });
    refresh();
}

GestureEditor::~GestureEditor() {
    releaseContent();
    // A sheet destroyed while shown never saw its hide event.
    suspendEngine(false);
}

void GestureEditor::buildGestureSection() {
    gestureSection_ = addSection();

    name_ = new QLineEdit(QString::fromStdString(draft_.name), this);
    name_->setObjectName("name");
    name_->setPlaceholderText(QStringLiteral("Optional"));
    QObject::connect(name_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { draft_.name = text.toStdString(); });
    gestureSection_->addRow(QStringLiteral("Name"), name_);

    // Segments of equal width side by side; none is checked for a stored count outside 3 to 5.
    auto* segments = new QWidget(this);
    segments->setObjectName("fingers");
    auto* row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    fingers_ = new QButtonGroup(segments);
    fingers_->setExclusive(false);
    for (int count : fingerCounts) {
        auto* segment = new QToolButton(segments);
        segment->setText(QString::number(count));
        segment->setObjectName(QStringLiteral("fingers-%1").arg(count));
        segment->setCheckable(true);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segment->setMinimumWidth(56);
        fingers_->addButton(segment, count);
        row->addWidget(segment);
    }
    row->addStretch(1);
    QObject::connect(fingers_, &QButtonGroup::idClicked, this, [this](int count) { chooseFingers(count); });
    gestureSection_->addRow(QStringLiteral("Fingers"), segments);

    kind_ = new QComboBox(this);
    kind_->setObjectName("gesture-kind");
    for (GestureKind kind : allGestureKinds) kind_->addItem(TextStyle::text(displayName(kind)), static_cast<int>(kind));
    QObject::connect(kind_, &QComboBox::activated, this,
                     [this](int index) { chooseKind(static_cast<GestureKind>(kind_->itemData(index).toInt())); });
    gestureSection_->addRow(QStringLiteral("Gesture"), kind_);

    direction_ = new QComboBox(this);
    direction_->setObjectName("direction");
    QObject::connect(direction_, &QComboBox::activated, this, [this](int index) { chooseDirection(index); });
    gestureSection_->addRow(QStringLiteral("Direction"), direction_);

    const auto system = Form::warning({}, TextStyle::Style::callout, this);
    systemConflict_ = system.box;
    systemConflict_->setObjectName("system-conflict");
    systemConflictText_ = system.line;
    systemConflictText_->setObjectName("system-conflict-text");
    gestureSection_->addRow(systemConflict_);

    const auto binding = Form::warning({}, TextStyle::Style::callout, this);
    bindingConflict_ = binding.box;
    bindingConflict_->setObjectName("binding-conflict");
    bindingConflictText_ = binding.line;
    bindingConflictText_->setObjectName("binding-conflict-text");
    gestureSection_->addRow(bindingConflict_);
}

void GestureEditor::buildTryItSection() {
    QFormLayout* section = addSection(QStringLiteral("Try It"));
    auto* line = new QWidget(this);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    detection_ = new QLabel(this);
    detection_->setObjectName("detection");
    detection_->setTextFormat(Qt::PlainText);
    TextStyle::apply(detection_, TextStyle::Style::callout);
    QFont font = detection_->font();
    font.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    font.setStyleHint(QFont::Monospace);
    detection_->setFont(font);
    // Green is set once; the row switches between it and the secondary colour by role, so both
    // follow a change of appearance.
    QPalette palette = detection_->palette();
    palette.setColor(QPalette::WindowText, TextStyle::green());
    detection_->setPalette(palette);
    row->addWidget(detection_, 1);
    useThis_ = new QPushButton(QStringLiteral("Use This"), this);
    useThis_->setObjectName("use-this");
    useThis_->setAutoDefault(false);
    QObject::connect(useThis_, &QPushButton::clicked, this, [this] { useDetected(); });
    row->addWidget(useThis_);
    section->addRow(line);
}

void GestureEditor::chooseFingers(int count) {
    spec_.fingerCount = count;
    refresh();
}

void GestureEditor::chooseKind(GestureKind kind) {
    if (kind != spec_.kind) {
        // The finger count stays; the direction is the new kind's first choice.
        spec_.kind = kind;
        spec_.direction = directionOnChangeTo(kind);
    }
    refresh();
}

void GestureEditor::chooseDirection(int index) {
    const auto offered = availableDirections(spec_.kind);
    if (index >= 0 && static_cast<std::size_t>(index) < offered.size())
        spec_.direction = offered[static_cast<std::size_t>(index)];
    refresh();
}

void GestureEditor::useDetected() {
    // Unlike a change in the picker, the detected direction is kept as it came.
    if (const auto& detected = enginesOf(environment_).lastGesture()) spec_ = *detected;
    refresh();
}

void GestureEditor::save() {
    // Name, action, enabled flag, scope and identity stay as the draft holds them.
    draft_.trigger = Trigger(spec_);
    if (isNew())
        environment_.store->add(draft_);
    else
        environment_.store->update(draft_);
}

void GestureEditor::showEvent(QShowEvent* event) {
    EditorSheet::showEvent(event);
    if (event->spontaneous() || suspendsEngine_) return;
    // The row starts empty: what was recognised before the sheet opened is not this try.
    enginesOf(environment_).clearLastGesture();
    suspendEngine(true);
    refreshDetection();
}

void GestureEditor::hideEvent(QHideEvent* event) {
    EditorSheet::hideEvent(event);
    if (!event->spontaneous()) suspendEngine(false);
}

void GestureEditor::suspendEngine(bool suspended) {
    if (suspendsEngine_ == suspended) return;
    suspendsEngine_ = suspended;
    enginesOf(environment_).gestures()->setSuspended(suspended);
}

void GestureEditor::refresh() {
    refreshGesture();
    refreshConflicts();
    refreshDetection();
}

void GestureEditor::refreshGesture() {
    for (int count : fingerCounts) fingers_->button(count)->setChecked(spec_.fingerCount == count);
    kind_->setCurrentIndex(kind_->findData(static_cast<int>(spec_.kind)));

    const auto offered = availableDirections(spec_.kind);
    {
        const QSignalBlocker blocker(direction_);
        direction_->clear();
        for (GestureDirection direction : offered) direction_->addItem(label(direction, spec_.kind));
        // Without a direction (or with one the kind does not offer) the first one is shown, and
        // the gesture keeps what it has until one is chosen.
        const auto at = spec_.direction ? std::ranges::find(offered, *spec_.direction) : offered.end();
        direction_->setCurrentIndex(at == offered.end() ? 0 : static_cast<int>(at - offered.begin()));
    }
    gestureSection_->setRowVisible(direction_, !offered.empty());
}

void GestureEditor::refreshConflicts() {
    const auto system = SystemGestureConflicts::conflict(spec_, SystemGestureSettings::current());
    if (system)
        systemConflictText_->setText(QStringLiteral("The desktop uses this for ") +
                                     QString::fromStdString(system->systemFeature) + QStringLiteral(". ") +
                                     QString::fromStdString(system->advice));
    gestureSection_->setRowVisible(systemConflict_, system.has_value());

    const auto others = environment_.store->conflicts(Trigger(spec_), draft_.id);
    if (!others.empty())
        bindingConflictText_->setText(QStringLiteral("Already used by “") +
                                      QString::fromStdString(others.front().effectiveName()) + QStringLiteral("”."));
    gestureSection_->setRowVisible(bindingConflict_, !others.empty());
}

void GestureEditor::refreshDetection() {
    const auto& detected = enginesOf(environment_).lastGesture();
    if (!detected) {
        detection_->setText(QStringLiteral("Perform a gesture on the trackpad…"));
        detection_->setForegroundRole(QPalette::PlaceholderText);
        useThis_->setEnabled(false);
        return;
    }
    detection_->setText(QStringLiteral("Detected: ") + QString::fromStdString(detected->displayString()));
    detection_->setForegroundRole(*detected == spec_ ? QPalette::WindowText : QPalette::PlaceholderText);
    useThis_->setEnabled(true);
}

}  // namespace pellory
