#include "Pellory/bindings/BindingsPane.h"

#include <QAction>
#include <QButtonGroup>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "CoreKit/bindings/MappingStore.h"
#include "MouseGestureKit/MouseGestureEngine.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/app/SessionKind.h"
#include "Pellory/bindings/BindingRows.h"
#include "Pellory/bindings/EngineWarning.h"
#include "Pellory/bindings/GestureEditor.h"
#include "Pellory/bindings/MappingEditor.h"
#include "Pellory/bindings/MouseGestureEditor.h"
#include "Pellory/bindings/TouchInspector.h"
#include "Pellory/ui/icons/Symbols.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/workspace/Workspace.h"
#include "gestures/GestureEngine.h"

namespace pellory {

namespace BindingsPaneText {

const Device& of(BindingDevice device) {
    static const Device keyboard{"Keyboard", "Shortcuts", "No Shortcuts",
                                 "Add a shortcut to move windows, send keystrokes or open apps."};
    static const Device trackpad{"Trackpad", "Trackpad Gestures", "No Trackpad Gestures",
                                 "Bind three-, four- or five-finger swipes, taps and pinches."};
    static const Device mouse{"Mouse", "Mouse Gestures", "No Mouse Gestures",
                              "Hold the right mouse button and draw a shape \u2014 \u201c\u2190\u201d to go back, "
                              "\u201c\u2193\u2192\u201d to close. A shape nobody has bound still opens the usual "
                              "menu."};
    switch (device) {
    case BindingDevice::keyboard: return keyboard;
    case BindingDevice::trackpad: return trackpad;
    case BindingDevice::mouse: return mouse;
    }
    return keyboard;
}

std::string addTitle(BindingDevice device) {
    std::string noun(BindingDevices::noun(device));
    noun.front() = static_cast<char>(noun.front() - 'a' + 'A');
    return "Add " + noun;
}

std::string undoTooltip(BindingDevice device) {
    return "Puts back the " + std::string(BindingDevices::noun(device)) + " deleted a moment ago.";
}

std::string restoredCaption(std::size_t added) {
    return added == 0 ? "All examples present" : "Added " + std::to_string(added);
}

}  // namespace BindingsPaneText

int listHeight(std::size_t rows, int rowHeight) {
    return 8 + rowHeight * static_cast<int>(std::clamp<std::size_t>(rows, 2, 9));
}

ClickModifiers clickModifiers(Qt::KeyboardModifiers modifiers) {
    return {modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier)};
}

// The list asks for room for its rows (up to nine) and takes whatever the window gives.
class BindingsListWidget : public QListWidget {
public:
    using QListWidget::QListWidget;

    void setPreferredHeight(int height) {
        if (height == preferredHeight_) return;
        preferredHeight_ = height;
        updateGeometry();
    }
    QSize sizeHint() const override { return {QListWidget::sizeHint().width(), preferredHeight_}; }

private:
    int preferredHeight_ = listHeight(0);
};

namespace {

QToolButton* toolbarButton(QWidget* parent, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    return button;
}

QToolButton* symbolButton(std::string_view symbol, const char* name, QWidget* parent) {
    auto* button = toolbarButton(parent, name);
    button->setIcon(Symbols::icon(symbol));
    button->setIconSize(QSize(14, 14));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

QToolButton* textButton(std::string_view title, const char* name, QWidget* parent) {
    auto* button = toolbarButton(parent, name);
    button->setText(TextStyle::text(title));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

}  // namespace

BindingsPane::BindingsPane(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment), state_(environment.store), segments_(new QButtonGroup(this)) {
    setObjectName("bindings-pane");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* picker = new QHBoxLayout();
    picker->setContentsMargins(20, 12, 20, 4);
    picker->setSpacing(0);
    picker->addStretch(1);
    segments_->setExclusive(true);
    for (auto device : BindingDevices::allCases) {
        auto* segment = new QToolButton(this);
        segment->setText(TextStyle::text(BindingsPaneText::of(device).segment));
        segment->setObjectName(TextStyle::text("bindings-device-" + std::string(BindingDevices::rawValue(device))));
        segment->setCheckable(true);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segments_->addButton(segment, static_cast<int>(device));
        picker->addWidget(segment);
    }
    picker->addStretch(1);
    stack->addLayout(picker);
    connect(segments_, &QButtonGroup::idClicked, this, [this](int id) { setDevice(static_cast<BindingDevice>(id)); });

    // Not scrolled itself: the list is the one part that scrolls, so it is never a scroll area
    // inside another.
    auto* form = new QWidget(this);
    form->setObjectName("bindings-form");
    sections_ = new QVBoxLayout(form);
    sections_->setContentsMargins(20, 8, 20, 20);
    sections_->setSpacing(16);
    stack->addWidget(form, 1);
    auto* sections = sections_;

    // Takes the room a taller window gives while there is no list to take it.
    sections->addStretch(0);
    // The warning comes with the tab, the list and the trackpad's inspector one a turn after, so
    // that opening the window does not lay out every row at once.
    pieces_.addSections(form, sections,
                        {[this](QWidget* f) { return makeWarningSection(f); },
                         [this](QWidget* f) { return made(makeBindingsSection(f)); },
                         [this](QWidget* f) { return made(makeInspectorSection(f)); }});

    storeChanged_ = environment_.store->changed.connect([this] { refresh(); });
    enginesChanged_ = environment_.coordinator->inputEngines()->changed.connect([this] { refresh(); });
    refresh();
}

BindingsPane::~BindingsPane() = default;

QWidget* BindingsPane::made(QWidget* section) {
    refresh();
    return section;
}

QWidget* BindingsPane::makeWarningSection(QWidget* form) {
    warningSection_ = new QGroupBox(form);
    warningSection_->setObjectName("engine-warning-section");
    auto* warningLayout = new QVBoxLayout(warningSection_);
    warningLayout->setContentsMargins(0, 0, 0, 0);
    warning_ = new EngineWarning({}, environment_, warningSection_);
    warningLayout->addWidget(warning_);

    return warningSection_;
}

QWidget* BindingsPane::makeBindingsSection(QWidget* form) {
    bindingsSection_ = Form::section({}, form);
    bindingsSection_->setObjectName("bindings-section");
    auto* content = Form::sectionLayout(bindingsSection_);

    emptyState_ = new QWidget(bindingsSection_);
    emptyState_->setObjectName("bindings-empty");
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(0, 6, 0, 6);
    empty->setSpacing(4);
    emptyTitle_ = Form::label({}, TextStyle::Style::headline, false, emptyState_);
    emptyTitle_->setObjectName("bindings-empty-title");
    emptyDescription_ = Form::label({}, TextStyle::Style::callout, true, emptyState_);
    emptyDescription_->setObjectName("bindings-empty-description");
    emptyAdd_ = new QPushButton(emptyState_);
    emptyAdd_->setObjectName("bindings-empty-add");
    empty->addWidget(emptyTitle_);
    empty->addWidget(emptyDescription_);
    empty->addSpacing(4);
    empty->addWidget(emptyAdd_, 0, Qt::AlignLeft);
    content->addWidget(emptyState_);
    connect(emptyAdd_, &QPushButton::clicked, this, [this] { add(); });

    list_ = new BindingsListWidget(bindingsSection_);
    list_->setObjectName("bindings-list");
    // The click rule decides the selection: the rows take the clicks, and the list only shows it.
    list_->setSelectionMode(QAbstractItemView::MultiSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setContentsMargins(0, 4, 0, 4);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    list_->installEventFilter(this);
    list_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    content->addWidget(list_, 1);

    auto* toolbar = new QHBoxLayout();
    toolbar->setSpacing(4);
    auto* plus = symbolButton("plus", "bindings-add", bindingsSection_);
    plus->setAccessibleName(QStringLiteral("Add"));
    remove_ = symbolButton("minus", "bindings-remove", bindingsSection_);
    remove_->setAccessibleName(QStringLiteral("Delete"));
    undo_ = textButton("Undo Delete", "bindings-undo", bindingsSection_);
    undo_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    auto* restoreButton = textButton("Restore Examples", "bindings-restore", bindingsSection_);
    restoreButton->setToolTip(TextStyle::text(BindingsPaneText::restoreTooltip));
    restoredCaption_ = new QLabel(bindingsSection_);
    restoredCaption_->setObjectName("bindings-restored");
    TextStyle::apply(restoredCaption_, TextStyle::Style::caption);
    TextStyle::setSecondary(restoredCaption_, true);
    toolbar->addWidget(plus);
    toolbar->addWidget(remove_);
    toolbar->addWidget(undo_);
    toolbar->addStretch(1);
    toolbar->addWidget(restoreButton);
    toolbar->addWidget(restoredCaption_);
    content->addLayout(toolbar);
    connect(plus, &QToolButton::clicked, this, [this] { add(); });
    connect(remove_, &QToolButton::clicked, this, [this] { confirmDelete(state_.selection); });
    connect(undo_, &QToolButton::clicked, this, [this] { undo(); });
    connect(restoreButton, &QToolButton::clicked, this, [this] { restore(); });

    auto* hint =
        Form::label(TextStyle::text(BindingsPaneText::hint), TextStyle::Style::callout, true, bindingsSection_);
    hint->setObjectName("bindings-hint");
    content->addWidget(hint);
    if (const auto note =
            platform::sessionText(platform::SessionText::keymapNote, sessionKind(*environment_.permissions))) {
        keymapNote_ = Form::label(TextStyle::text(*note), TextStyle::Style::callout, true, bindingsSection_);
        keymapNote_->setObjectName("bindings-keymap-note");
        content->addWidget(keymapNote_);
    }

    return bindingsSection_;
}

QWidget* BindingsPane::makeInspectorSection(QWidget* form) {
    inspectorSection_ = Form::section(TextStyle::text(BindingsPaneText::inspectorHeader), form);
    inspectorSection_->setObjectName("touch-inspector-section");
    Form::sectionLayout(inspectorSection_)->addWidget(new TouchInspector(environment_, inspectorSection_));
    return inspectorSection_;
}

EditorSheet* BindingsPane::editor() const { return editor_; }

QMessageBox* BindingsPane::confirmation() const { return confirmation_; }

void BindingsPane::setDevice(BindingDevice device) {
    if (device == state_.device()) return;
    state_.setDevice(device);
    refresh();
}

void BindingsPane::click(const BindingRow& row) {
    // The keys held now, not those of the event that led here.
    state_.click(row.mapping(), clickModifiers(QGuiApplication::queryKeyboardModifiers()));
    list_->setFocus(Qt::MouseFocusReason);
    refresh();
}

void BindingsPane::edit(const Mapping& mapping) {
    // One sheet at a time: the open one keeps its target.
    if (editor_) return;
    state_.edit(mapping);
    presentEditor();
}

void BindingsPane::add() {
    if (editor_) return;
    state_.add();
    presentEditor();
}

void BindingsPane::confirmDelete(const std::unordered_set<platform::UUID>& ids) {
    if (confirmation_) return;
    state_.confirmDelete(ids);
    presentConfirmation();
}

void BindingsPane::selectAll() {
    state_.selectAll();
    refresh();
}

void BindingsPane::undo() { state_.undo(); }

void BindingsPane::restore() {
    state_.restore();
    refresh();
}

void BindingsPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    // Whatever an editor left suspended works again once the user leaves the tab.
    const auto& engines = environment_.coordinator->inputEngines();
    engines->mouseGestures()->setSuspended(false);
    engines->gestures()->setSuspended(false);
}

void BindingsPane::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The rows' text settles after this event; their height is measured once it has.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        QMetaObject::invokeMethod(
            this, [this] { refresh(); }, Qt::QueuedConnection);
}

bool BindingsPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            confirmDelete(state_.selection);
            return true;
        }
        if (key->matches(QKeySequence::SelectAll)) {
            selectAll();
            return true;
        }
        // No other key changes the selection.
        if (key->key() == Qt::Key_Space) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void BindingsPane::refresh() {
    const BindingDevice device = state_.device();
    const auto& texts = BindingsPaneText::of(device);
    if (auto* segment = segments_->button(static_cast<int>(device)); segment && !segment->isChecked())
        segment->setChecked(true);

    const auto& engines = *environment_.coordinator->inputEngines();
    const auto& engineError = engines.engineError();
    const auto& held = engines.shortcutsHeldElsewhere();
    const bool showsWarning = device == BindingDevice::keyboard && (engineError.has_value() || !held.empty());
    if (showsWarning) warning_->setMessage(engineError.value_or(""));
    // Shown or hidden only when that changes: shown on its own, a section not laid out yet would be
    // laid out now, and again with the tab.
    const bool warningHidden =
        warningSection_->isHidden() && warningSection_->testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (warningHidden == showsWarning) warningSection_->setVisible(showsWarning);

    if (inspectorSection_) inspectorSection_->setVisible(device == BindingDevice::trackpad);
    // The list's section comes on a later turn.
    if (!bindingsSection_) return;
    bindingsSection_->setTitle(TextStyle::text(texts.header));
    if (keymapNote_) keymapNote_->setVisible(device == BindingDevice::keyboard);
    const auto listed = state_.rows();
    emptyState_->setVisible(listed.empty());
    list_->setVisible(!listed.empty());
    emptyTitle_->setText(TextStyle::text(texts.emptyTitle));
    emptyDescription_->setText(TextStyle::text(texts.emptyDescription));
    emptyAdd_->setText(TextStyle::text(BindingsPaneText::addTitle(device)));

    const bool sameRows =
        std::ranges::equal(listed, rows_, {}, &Mapping::id, [](const BindingRow* row) { return row->mapping().id; });
    if (sameRows) {
        for (std::size_t i = 0; i < listed.size(); ++i) rows_[i]->setMapping(listed[i]);
    } else {
        rebuildRows(listed);
    }
    readAppNames(listed);
    for (auto* row : rows_) {
        row->setAppNames(appNames_);
        if (auto* shortcut = dynamic_cast<MappingRow*>(row)) shortcut->setHeldElsewhere(held);
    }
    // Rows keep the standard height unless the text needs more.
    int needed = standardRowHeight;
    for (const auto* row : rows_) needed = std::max(needed, row->sizeHint().height());
    rowHeight_ = needed;
    for (int i = 0; i < list_->count(); ++i) {
        auto* item = list_->item(i);
        auto* row = rows_[static_cast<std::size_t>(i)];
        const bool selected = state_.selection.contains(row->mapping().id);
        item->setSizeHint(QSize(0, rowHeight_));
        item->setSelected(selected);
        row->setSelected(selected);
    }
    list_->setPreferredHeight(listHeight(listed.size(), rowHeight_));
    list_->setMinimumHeight(listHeight(2, rowHeight_));
    // The list takes the room a taller window gives; an empty state leaves it below the sections.
    sections_->setStretchFactor(bindingsSection_, listed.empty() ? 0 : 1);
    bindingsSection_->setSizePolicy(QSizePolicy::Preferred,
                                    listed.empty() ? QSizePolicy::Maximum : QSizePolicy::Preferred);

    remove_->setEnabled(!state_.selection.empty());
    undo_->setVisible(state_.undoableCount() >= 1);
    undo_->setToolTip(TextStyle::text(BindingsPaneText::undoTooltip(device)));
    restoredCaption_->setVisible(state_.restored.has_value());
    if (state_.restored)
        restoredCaption_->setText(TextStyle::text(BindingsPaneText::restoredCaption(*state_.restored)));
}

void BindingsPane::rebuildRows(const std::vector<Mapping>& listed) {
    // The view lets the old rows go later, so a row whose menu or switch led here outlives this call.
    list_->clear();
    rows_.clear();
    for (const auto& mapping : listed) {
        BindingRow* row = mapping.trigger.hotkey()
                              ? static_cast<BindingRow*>(new MappingRow(mapping, environment_.store))
                              : static_cast<BindingRow*>(new GestureRow(mapping, environment_.store));
        row->onClick = [this, row] { click(*row); };
        row->onDoubleClick = [this, row] { edit(row->mapping()); };
        row->onContextMenu = [this, row](QPoint at) { showContextMenu(row->mapping(), at); };
        auto* item = new QListWidgetItem(list_);
        item->setSizeHint(QSize(0, rowHeight_));
        list_->setItemWidget(item, row);
        rows_.push_back(row);
    }
}

void BindingsPane::readAppNames(const std::vector<Mapping>& listed) {
    std::vector<std::string> unread;
    for (const auto& mapping : listed)
        if (const auto* open = mapping.action.as<ActionSpec::LaunchOrActivate>();
            open && !open->bundleID.empty() && appNamesAsked_.insert(open->bundleID).second)
            unread.push_back(open->bundleID);
    if (unread.empty()) return;
    appNameReads_.ask(
        [workspace = platform::workspace(), unread] {
            std::map<std::string, std::string> names;
            for (const auto& identifier : unread)
                if (const auto app = workspace->installedApplication(identifier); app && !app->name.empty())
                    names.emplace(identifier, app->name);
            return names;
        },
        [this](std::map<std::string, std::string> names) {
            appNames_.merge(names);
            for (auto* row : rows_) row->setAppNames(appNames_);
        });
}

QMenu* BindingsPane::contextMenu(const Mapping& mapping) {
    auto* menu = new QMenu(this);
    menu->setObjectName("binding-menu");
    auto* editAction = menu->addAction(QString::fromUtf8("Edit\u2026"));
    connect(editAction, &QAction::triggered, this, [this, mapping] { edit(mapping); });
    // Only this row, whatever else is selected.
    auto* deleteAction = menu->addAction(QStringLiteral("Delete"));
    connect(deleteAction, &QAction::triggered, this, [this, id = mapping.id] { confirmDelete({id}); });
    return menu;
}

void BindingsPane::showContextMenu(const Mapping& mapping, QPoint globalPosition) {
    auto* menu = contextMenu(mapping);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

void BindingsPane::presentEditor() {
    if (!state_.editing || editor_) return;
    const EditorTarget& target = *state_.editing;
    QWidget* over = window();
    EditorSheet* sheet = nullptr;
    if (target.mapping.trigger.hotkey())
        sheet = new MappingEditor(target.mapping, target.isNew, environment_, over);
    else if (target.mapping.trigger.gesture())
        sheet = new GestureEditor(target.mapping, target.isNew, environment_, over);
    else
        sheet = new MouseGestureEditor(target.mapping, target.isNew, environment_, over);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] {
        state_.editing.reset();
        editor_ = nullptr;
    });
    editor_ = sheet;
    sheet->open();
}

void BindingsPane::presentConfirmation() {
    if (!state_.pendingDelete || confirmation_) return;
    const PendingDelete pending = *state_.pendingDelete;
    auto* box = new QMessageBox(window());
    box->setObjectName("delete-confirmation");
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(TextStyle::text(pending.title));
    box->setText(TextStyle::text(pending.title));
    box->setInformativeText(TextStyle::text(BindingsPaneText::deleteMessage));
    auto* confirm = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    confirm->setObjectName("delete-confirm");
    auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName("delete-cancel");
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, confirm, ids = pending.ids] {
        if (box->clickedButton() == confirm) state_.deleteMappings(ids);
        state_.pendingDelete.reset();
        confirmation_ = nullptr;
        refresh();
    });
    confirmation_ = box;
    box->open();
}

}  // namespace pellory
