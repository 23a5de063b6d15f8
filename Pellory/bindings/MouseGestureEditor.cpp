#include "Pellory/bindings/MouseGestureEditor.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/bindings/MouseGestureSpec.h"
#include "MouseGestureKit/MouseGestureEngine.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/bindings/ActionEditor.h"
#include "Pellory/controls/StrokePad.h"
#include "Pellory/menu/RunningAppsList.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory {
namespace {

const QString hintText = QStringLiteral("Hold the right button and draw the shape here.");
const QString notRecognisedText = QStringLiteral("Not recognised — draw it larger and straighter.");
const QString scopeNote = QStringLiteral(
    "A gesture bound to one app wins over the same shape bound everywhere, so “←” can be Back in a browser and "
    "something else in general.");

std::vector<GestureDirection> strokesOf(const Mapping& mapping) {
    if (const auto* spec = mapping.trigger.mouseGesture()) return spec->strokes;
    return {};
}

QLabel* oneLine(const QString& text, bool secondary, QWidget* parent) {
    auto* label = Form::label(text, TextStyle::Style::callout, secondary, parent);
    label->setWordWrap(false);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

}  // namespace

MouseGestureEditor::Status MouseGestureEditor::status(const std::vector<GestureDirection>& strokes, bool attempted) {
    if (!strokes.empty()) return Status::shape;
    return attempted ? Status::notRecognised : Status::hint;
}

std::vector<MouseGestureEditor::AppChoice> MouseGestureEditor::currentApps(
    const std::vector<platform::RunningApplication>& running) {
    std::vector<AppChoice> apps;
    for (auto& entry : RunningApps::pickable(running))
        apps.push_back({std::move(entry.bundleID), std::move(entry.name)});
    return apps;
}

const Mapping* MouseGestureEditor::conflicting(const std::vector<GestureDirection>& strokes, const GestureScope& scope,
                                               const platform::UUID& self, const std::vector<Mapping>& mappings) {
    if (!MouseGestureSpec{strokes}.isValid()) return nullptr;
    for (const auto& mapping : mappings) {
        const auto* spec = mapping.trigger.mouseGesture();
        // App scopes are equal only when both identifier and name are.
        if (mapping.id != self && mapping.isEnabled && spec && spec->strokes == strokes &&
            mapping.effectiveScope() == scope)
            return &mapping;
    }
    return nullptr;
}

MouseGestureEditor::MouseGestureEditor(const Mapping& mapping, bool isNew, const ViewEnvironment& environment,
                                       QWidget* parent)
    : EditorSheet(isNew, QSize(520, 560), parent),
      environment_(environment),
      draft_(mapping),
      strokes_(strokesOf(mapping)),
      scope_(mapping.effectiveScope()) {
    setObjectName("mouse-gesture-editor");
    // A sheet is a window of its own here, and a window without a title shows the program's name.
    setWindowTitle(isNew ? QStringLiteral("New Mouse Gesture") : QStringLiteral("Edit Mouse Gesture"));
    buildDrawingArea();
    buildForm();
    onConfirm = [this] { save(); };
    // Another binding may come to share the shape while the sheet is open.
    if (environment_.store) storeChanged_ = environment_.store->changed.connect([this] { refresh(); });
    refresh();
}

MouseGestureEditor::~MouseGestureEditor() {
    releaseContent();
    setSuspended(false);
}

void MouseGestureEditor::buildDrawingArea() {
    auto* area = new QWidget(this);
    auto* stack = new QVBoxLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);

    pad_ = new StrokePad(area);
    pad_->setFixedHeight(120);
    pad_->onFinish = [this](const std::vector<GestureDirection>& strokes, bool moved) {
        // Every release replaces the shape, so a drag that is no shape drops the last one.
        strokes_ = strokes;
        attempted_ = moved;
        refresh();
    };
    stack->addWidget(pad_);

    auto* status = new QWidget(area);
    // The arrows are drawn 22 pixels high; the row grows to their line rather than clip them.
    status->setMinimumHeight(22);
    auto* row = new QHBoxLayout(status);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    symbols_ = new QLabel(status);
    symbols_->setObjectName("shape-symbols");
    auto symbolFont = symbols_->font();
    symbolFont.setPixelSize(22);
    symbols_->setFont(symbolFont);
    spelledOut_ = oneLine({}, true, status);
    spelledOut_->setObjectName("shape-spelled-out");
    row->addWidget(symbols_);
    row->addWidget(spelledOut_);

    hint_ = oneLine(hintText, true, status);
    hint_->setObjectName("stroke-hint");
    row->addWidget(hint_);

    notRecognised_ = oneLine(notRecognisedText, false, status);
    notRecognised_->setObjectName("stroke-not-recognised");
    TextStyle::setWarning(notRecognised_);
    row->addWidget(notRecognised_);

    row->addStretch(1);
    clear_ = new QPushButton(QStringLiteral("Clear"), status);
    clear_->setObjectName("clear");
    clear_->setFlat(true);
    clear_->setAutoDefault(false);
    QObject::connect(clear_, &QPushButton::clicked, this, [this] { clearDrawing(); });
    row->addWidget(clear_);

    stack->addWidget(status);
    content()->addWidget(area);
}

void MouseGestureEditor::buildForm() {
    firstSection_ = addSection();
    name_ = new QLineEdit(TextStyle::text(draft_.name), this);
    name_->setObjectName("name");
    name_->setPlaceholderText(QStringLiteral("Optional"));
    QObject::connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        draft_.name = text.toStdString();
        refresh();
    });
    firstSection_->addRow(QStringLiteral("Name"), name_);

    applies_ = new QComboBox(this);
    applies_->setObjectName("applies");
    QObject::connect(applies_, &QComboBox::activated, this,
                     [this](int index) { chooseScope(applies_->itemData(index).toString().toStdString()); });
    firstSection_->addRow(QStringLiteral("Applies"), applies_);
    fillScopePicker();

    auto* note = Form::caption(scopeNote, this);
    note->setObjectName("scope-note");
    firstSection_->addRow(note);

    const auto warning = Form::warning({}, TextStyle::Style::callout, this);
    conflict_ = warning.box;
    conflictLine_ = warning.line;
    conflict_->setObjectName("conflict");
    conflictLine_->setObjectName("conflict-text");
    firstSection_->addRow(conflict_);

    auto* second = addSection();
    actionEditor_ = new ActionEditor(Binding<ActionSpec>{[this] { return draft_.action; },
                                                         [this](const ActionSpec& action) { draft_.action = action; }},
                                     environment_, second, this);
    actionEditor_->hide();
    content()->addStretch(1);
}

void MouseGestureEditor::fillScopePicker() {
    applies_->clear();
    applies_->addItem(QStringLiteral("Everywhere"), QString());
    applies_->insertSeparator(1);
    for (const auto& app : runningApps_) applies_->addItem(TextStyle::text(app.name), TextStyle::text(app.id));
}

void MouseGestureEditor::chooseScope(const std::string& value) {
    if (value.empty()) {
        scope_ = GestureScope::everywhere();
    } else {
        const auto entry = std::find_if(runningApps_.begin(), runningApps_.end(),
                                        [&](const AppChoice& app) { return app.id == value; });
        scope_ = GestureScope::app(value, entry != runningApps_.end() ? entry->name : value);
    }
    refresh();
}

void MouseGestureEditor::clearDrawing() {
    strokes_.clear();
    attempted_ = false;
    ++clearToken_;
    refresh();
}

void MouseGestureEditor::save() {
    auto saved = draft_;
    saved.trigger = MouseGestureSpec{strokes_};
    // Everywhere is stored as a scope of its own, never as none.
    saved.scope = scope_;
    if (!environment_.store) return;
    if (isNew())
        environment_.store->add(std::move(saved));
    else
        environment_.store->update(saved);
}

void MouseGestureEditor::showEvent(QShowEvent* event) {
    EditorSheet::showEvent(event);
    if (!hasBeenShown_) {
        hasBeenShown_ = true;
        // The picker offers the running apps once the processes have been scanned for them.
        appsReading_.ask([workspace = platform::workspace()] { return currentApps(workspace->runningApplications()); },
                         [this](std::vector<AppChoice> apps) {
                             runningApps_ = std::move(apps);
                             fillScopePicker();
                             refresh();
                         });
    }
    setSuspended(true);
}

void MouseGestureEditor::hideEvent(QHideEvent* event) {
    setSuspended(false);
    EditorSheet::hideEvent(event);
}

void MouseGestureEditor::setSuspended(bool suspended) {
    if (!suspended) {
        if (auto engine = suspendedEngine_.lock()) engine->setSuspended(false);
        suspendedEngine_.reset();
        return;
    }
    if (!suspendedEngine_.expired() || !environment_.coordinator) return;
    const auto& engines = environment_.coordinator->inputEngines();
    if (!engines || !engines->mouseGestures()) return;
    engines->mouseGestures()->setSuspended(true);
    suspendedEngine_ = engines->mouseGestures();
}

void MouseGestureEditor::refresh() {
    pad_->setClearToken(clearToken_);

    const MouseGestureSpec shape{strokes_};
    const auto now = status(strokes_, attempted_);
    symbols_->setVisible(now == Status::shape);
    spelledOut_->setVisible(now == Status::shape);
    hint_->setVisible(now == Status::hint);
    notRecognised_->setVisible(now == Status::notRecognised);
    symbols_->setText(TextStyle::text(shape.symbols()));
    spelledOut_->setText(TextStyle::text(shape.spelledOut()));
    clear_->setEnabled(!strokes_.empty() || attempted_);

    // The picker reads the scope: an app that is not running matches no entry and shows none.
    int index = 0;
    if (const auto bundleID = scope_.bundleID()) index = applies_->findData(TextStyle::text(*bundleID));
    applies_->setCurrentIndex(index);

    const Mapping* other =
        environment_.store ? conflicting(strokes_, scope_, draft_.id, environment_.store->mappings()) : nullptr;
    if (other) conflictLine_->setText("Already used by “" + TextStyle::text(other->effectiveName()) + "”.");
    firstSection_->setRowVisible(conflict_, other != nullptr);

    // A conflict is a warning only; the shape alone decides.
    confirmButton()->setEnabled(shape.isValid());
}

}  // namespace pellory
