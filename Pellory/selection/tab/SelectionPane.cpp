#include "Pellory/selection/tab/SelectionPane.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/selection/Trimming.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/system/Keychain.h"
#include "Pellory/controls/Binding.h"
#include "Pellory/selection/SelectionBarView.h"
#include "Pellory/selection/SelectionController.h"
#include "Pellory/selection/SelectionSymbols.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/net/CurlLibrary.h"
#include "PlatformKit/net/URL.h"
#include "PlatformKit/pasteboard/Pasteboard.h"
#include "PlatformKit/workspace/Workspace.h"
#include "ai/AIClient.h"
#include "ai/AIKeys.h"
#include "ai/OnDeviceModel.h"

namespace pellory::selection {

namespace {

namespace Model = SelectionPaneModel;
using Setting = AppSettings::Setting;
using TextStyle::text;

constexpr int tokenLimit = 1024;
constexpr int statusSymbolSize = 14;
constexpr std::string_view customId = "custom";

QLabel* caption(const QString& value, QWidget* parent, const char* name) {
    auto* line = Form::caption(value, parent);
    line->setObjectName(QString::fromLatin1(name));
    return line;
}

// A caption whose **words** are drawn bold.
QLabel* boldingCaption(std::string_view value, QWidget* parent, const char* name) {
    auto* line = caption(text(Model::markup(value)), parent, name);
    line->setTextFormat(Qt::RichText);
    return line;
}

// A title on the left of its controls.
QHBoxLayout* labelledRow(const QString& title, QWidget* parent, QVBoxLayout* into) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* heading = new QLabel(title, parent);
    heading->setMinimumWidth(heading->sizeHint().width());
    row->addWidget(heading);
    into->addLayout(row);
    return row;
}

QWidget* rowWidget(QWidget* parent, QHBoxLayout*& row, int spacing = 6) {
    auto* widget = new QWidget(parent);
    row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return widget;
}

void setTextKeepingCursor(QLineEdit* field, const std::string& value) {
    const QString shown = text(value);
    if (field->text() == shown) return;
    const QSignalBlocker blocker(field);
    field->setText(shown);
}

// One line that gives up its middle when the room runs out; the whole text is its tool tip and
// the context menu copies it.
class MiddleElidedLabel final : public QLabel {
public:
    explicit MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setContextMenuPolicy(Qt::ActionsContextMenu);
        auto* copy = new QAction(QStringLiteral("Copy"), this);
        QObject::connect(copy, &QAction::triggered, this, [this] {
            if (auto pasteboard = platform::installedPasteboard()) pasteboard->setString(text().toStdString(), false);
        });
        addAction(copy);
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
        setToolTip(shown == text() ? QString() : text());
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(area, int(alignment()), shown);
    }
};

// The clipboard's text where there is some besides white space; waits for its owner.
std::optional<std::string> pastedText(const std::shared_ptr<platform::Pasteboard>& pasteboard) {
    platform::expectOffMainThread("reading the clipboard");
    auto string = pasteboard->string();
    if (!string || text::trimmingWhitespaceAndNewlines(*string).empty()) return std::nullopt;
    return string;
}

bool blankForSave(const QString& typed) {
    // Only spaces and tabs count as blank here; a line break alone leaves Save enabled.
    return std::ranges::all_of(typed, [](QChar c) { return c == u' ' || c == u'\t'; });
}

}  // namespace

SelectionModeTarget SelectionModeTarget::of(const std::shared_ptr<SelectionController>& controller) {
    std::weak_ptr<SelectionController> weak = controller;
    return {
        [weak] {
            if (auto c = weak.lock()) c->applySelectionMode();
        },
        [weak]() -> std::optional<std::string> {
            if (auto c = weak.lock()) return c->error();
            return std::nullopt;
        },
        [weak](std::function<void()> changed) {
            if (auto c = weak.lock()) return c->changed.connect(std::move(changed));
            return platform::Connection{};
        },
        [weak]() -> std::optional<std::string> {
            auto c = weak.lock();
            if (!c || c->lookUpHandler() != SelectionController::LookUpHandler::absent) return std::nullopt;
            return std::string(SelectionController::lookUpUnavailable);
        },
    };
}

QWidget* makeSelectionPane(std::shared_ptr<AppSettings> settings, std::shared_ptr<SelectionController> controller,
                           QWidget* parent, std::shared_ptr<platform::HTTPSession> http,
                           std::shared_ptr<MappingStore> shortcuts) {
    auto* pane = new SelectionPane(std::move(settings), SelectionModeTarget::of(controller), std::move(http), parent);
    if (shortcuts) pane->followShortcuts(std::move(shortcuts));
    return pane;
}

void SelectionPane::followShortcuts(std::shared_ptr<MappingStore> shortcuts) {
    shortcuts_ = std::move(shortcuts);
    shortcutsChanged_ = shortcuts_ ? platform::ScopedConnection(shortcuts_->changed.connect([this] { refreshAppears(); }))
                                   : platform::ScopedConnection();
    refreshAppears();
}

SelectionPane::SelectionPane(std::shared_ptr<AppSettings> settings, SelectionModeTarget controller,
                             std::shared_ptr<platform::HTTPSession> http, QWidget* parent)
    : QWidget(parent),
      settings_(std::move(settings)),
      controller_(std::move(controller)),
      http_(std::move(http)),
      keyReads_(Keychain::queue()),
      keyWrites_(Keychain::queue()),
      clipboardQueue_(std::make_shared<platform::WorkQueue>("com.veskor.pellory.selection-tab.clipboard",
                                                            platform::Qos::userInitiated)),
      clipboardReads_(clipboardQueue_, platform::Answers::Policy::latestWins),
      pastes_(clipboardQueue_) {
    // The search and AI addresses are checked once the address parser is loaded: a check before
    // would wait on this thread for the disk, or for the worker already loading it.
    platform::curl::loadSoon([pane = QPointer<SelectionPane>(this)] {
        if (pane) pane->refresh();
    });
    setObjectName(QStringLiteral("selectionPane"));
    auto* column = Form::scrollingColumn(this);
    auto* form = column->parentWidget();
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(14);
    // The first section comes now, the others one a turn after (addSection), each drawn as it
    // comes, so no turn of the main loop lays out the whole tab.
    column->addWidget(makeAppearsSection(form));
    column->addStretch(1);
    column_ = column;
    form_ = form;

    settingsChanged_ = settings_->changed.connect([this](Setting setting) {
        // The controller reads the mode again itself; the value found on appearing is left alone.
        if (setting == Setting::selectionMode && shown_ && controller_.applySelectionMode)
            controller_.applySelectionMode();
        // Each keystroke in the field is a change: only the field follows it, not the whole tab.
        if (setting == Setting::translateInto) {
            if (translateInto_) setTextKeepingCursor(translateInto_, settings_->translateInto());
            return;
        }
        refresh();
    });
    if (controller_.observe) errorChanged_ = controller_.observe([this] { refreshWarning(); });
    if (auto pasteboard = platform::installedPasteboard())
        pasteboardChanged_ = pasteboard->changed.connect([this] { readClipboard(); });
    readClipboard();
    refresh();
    using Make = QWidget* (SelectionPane::*)(QWidget*);
    using Draw = void (SelectionPane::*)();
    const std::pair<Make, Draw> later[] = {{&SelectionPane::makeAppearanceSection, &SelectionPane::refreshAppearance},
                                           {&SelectionPane::makeButtonsSection, &SelectionPane::refreshButtons},
                                           {&SelectionPane::makeSearchSection, &SelectionPane::refreshSearch},
                                           {&SelectionPane::makeAISection, &SelectionPane::refreshAI},
                                           {&SelectionPane::makeOwnSection, nullptr},
                                           {&SelectionPane::makeReadSection, nullptr}};
    // The bar's preview, in the next section, paints themed symbols: the theme is read on a turn of
    // its own before it.
    sections_.add([] { SelectionSymbols::loadTheme(); });
    for (const auto& [make, draw] : later) sections_.add([this, make, draw] { addSection(make, draw); });
}

void SelectionPane::addSection(QWidget* (SelectionPane::*make)(QWidget* form), void (SelectionPane::*draw)()) {
    QWidget* section = (this->*make)(form_);
    // Before the stretch that keeps the sections at the top.
    column_->insertWidget(column_->count() - 1, section);
    // Drawn before it shows, so that what the drawing adds shows with it.
    if (draw) (this->*draw)();
    // A layout shows what is added to a visible form only on a later turn of Qt's loop.
    if (form_->isVisible()) section->show();
}

SelectionPane::~SelectionPane() {
    // Outcomes still on their way must not reach a pane that is gone.
    scope_.providerChanged();
}

QWidget* SelectionPane::makeAppearsSection(QWidget* form) {
    auto* section = Form::section(QStringLiteral("When It Appears"), form);
    section->setObjectName(QStringLiteral("section-appears"));
    auto* rows = Form::sectionLayout(section);
    mode_ = new Form::RadioPicker(QStringLiteral("Show the bar"), section);
    mode_->setObjectName(QStringLiteral("modePicker"));
    for (auto mode : allSelectionModes)
        mode_->addOption(static_cast<int>(mode), text(displayName(mode)), text("mode-" + std::string(rawValue(mode))));
    mode_->chosen = [this](int id) { settings_->setSelectionMode(static_cast<SelectionMode>(id)); };
    rows->addWidget(mode_);
    modeCaption_ = caption({}, section, "modeCaption");
    rows->addWidget(modeCaption_);
    copyOnSelect_ = new QCheckBox(QStringLiteral("Copy every selection automatically"), section);
    copyOnSelect_->setObjectName(QStringLiteral("copyOnSelect"));
    QObject::connect(copyOnSelect_, &QCheckBox::toggled, this, [this](bool on) { settings_->setCopyOnSelect(on); });
    rows->addWidget(copyOnSelect_);
    // Copies made on select carry the markers that keep clipboard histories from storing them.
    copyCaption_ = boldingCaption(
        "Selecting text puts it on the clipboard immediately — no click, and the bar shows **Copied** rather than "
        "offering to. It replaces whatever was on the clipboard every time you select something, so leave it off "
        "unless that trade is one you want.",
        section, "copyOnSelectCaption");
    rows->addWidget(copyCaption_);
    onDemandHint_ =
        boldingCaption("Add a gesture or shortcut with the action **Show selection bar**.", section, "onDemandHint");
    rows->addWidget(onDemandHint_);
    auto warning = Form::warning({}, TextStyle::Style::callout, section);
    warning_ = warning.box;
    warning_->setObjectName(QStringLiteral("modeWarning"));
    warningLine_ = warning.line;
    warningLine_->setObjectName(QStringLiteral("modeWarningText"));
    rows->addWidget(warning_);
    return section;
}

QWidget* SelectionPane::makeAppearanceSection(QWidget* form) {
    auto* section = Form::section(QStringLiteral("Appearance"), form);
    section->setObjectName(QStringLiteral("section-appearance"));
    auto* rows = Form::sectionLayout(section);
    previewHolder_ = new QWidget(section);
    previewHolder_->setObjectName(QStringLiteral("previewHolder"));
    auto* holder = new QHBoxLayout(previewHolder_);
    holder->setContentsMargins(0, 6, 0, 6);
    holder->addStretch(1);
    holder->addStretch(1);
    rows->addWidget(previewHolder_);

    auto* sizeRow = labelledRow(QStringLiteral("Size"), section, rows);
    sizes_ = new QButtonGroup(section);
    sizes_->setExclusive(true);
    for (auto size : allSelectionBarSizes) {
        auto* segment = new QToolButton(section);
        segment->setObjectName(text("size-" + std::string(rawValue(size))));
        segment->setText(text(displayName(size)));
        segment->setCheckable(true);
        sizes_->addButton(segment, static_cast<int>(size));
        sizeRow->addWidget(segment);
    }
    sizeRow->addStretch(1);
    QObject::connect(sizes_, &QButtonGroup::idClicked, this, [this](int id) {
        settings_->mutateSelectionAppearance(
            [id](SelectionAppearance& a) { a.size = static_cast<SelectionBarSize>(id); });
    });

    auto* labelsRow = labelledRow(QStringLiteral("Buttons show"), section, rows);
    labels_ = new QComboBox(section);
    labels_->setObjectName(QStringLiteral("labelsMenu"));
    for (auto labels : allSelectionBarLabels) labels_->addItem(text(displayName(labels)), static_cast<int>(labels));
    QObject::connect(labels_, &QComboBox::activated, this, [this](int index) {
        const auto chosen = static_cast<SelectionBarLabels>(labels_->itemData(index).toInt());
        settings_->mutateSelectionAppearance([chosen](SelectionAppearance& a) { a.labels = chosen; });
    });
    labelsRow->addWidget(labels_);
    labelsRow->addStretch(1);

    bold_ = new QCheckBox(QStringLiteral("Bold"), section);
    bold_->setObjectName(QStringLiteral("boldToggle"));
    QObject::connect(bold_, &QCheckBox::toggled, this, [this](bool on) {
        settings_->mutateSelectionAppearance([on](SelectionAppearance& a) { a.isBold = on; });
    });
    rows->addWidget(bold_);
    return section;
}

QWidget* SelectionPane::makeButtonsSection(QWidget* form) {
    auto* section = Form::section(QStringLiteral("Buttons"), form);
    section->setObjectName(QStringLiteral("section-buttons"));
    auto* rows = Form::sectionLayout(section);
    rows->addWidget(
        boldingCaption("**Copy as Text** leads the bar and is drawn as the default — most selections end "
                       "in a copy, and the commonest action should not sit fourth from the left. The "
                       "rest follow in this order.",
                       section, "copyLeadsCaption"));
    rows->addWidget(boldingCaption(
        "**Open in File Manager** appears only when what you selected is really on disk. A folder opens in a file "
        "manager window; a file is revealed and selected inside the folder it lives in, and a program or its desktop "
        "entry is revealed rather than launched. It reads through quotes, backticks, a full stop at the end of the "
        "sentence, a "
        "leading **~/**, a **file://** address and a terminal's backslashed spaces — but never a selection spanning "
        "more than one line.",
        section, "fileManagerCaption"));
    noButtons_ = caption(QStringLiteral("No buttons, so the bar has nothing to show."), section, "noButtons");
    rows->addWidget(noButtons_);
    buttonRows_ = new QVBoxLayout;
    buttonRows_->setSpacing(4);
    rows->addLayout(buttonRows_);
    addBuiltIn_ = new QPushButton(QStringLiteral("Add Built-in"), section);
    addBuiltIn_->setObjectName(QStringLiteral("addBuiltIn"));
    addBuiltIn_->setMenu(new QMenu(addBuiltIn_));
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(addBuiltIn_);
    addRow->addStretch(1);
    rows->addLayout(addRow);
    return section;
}

QWidget* SelectionPane::makeSearchSection(QWidget* form) {
    auto* section = Form::section(QStringLiteral("Search"), form);
    section->setObjectName(QStringLiteral("section-search"));
    auto* rows = Form::sectionLayout(section);
    auto* engineRow = labelledRow(QStringLiteral("Search with"), section, rows);
    engine_ = new QComboBox(section);
    engine_->setObjectName(QStringLiteral("searchWith"));
    for (const auto& engine : SearchEngine::allCases()) engine_->addItem(text(engine.displayName()), text(engine.id()));
    engine_->insertSeparator(engine_->count());
    engine_->addItem(QStringLiteral("Custom…"), text(customId));
    QObject::connect(engine_, &QComboBox::activated, this,
                     [this](int index) { chooseEngine(engine_->itemData(index).toString().toStdString()); });
    engineRow->addWidget(engine_);
    engineRow->addStretch(1);

    customAddressRow_ = new QWidget(section);
    auto* addressColumn = new QVBoxLayout(customAddressRow_);
    addressColumn->setContentsMargins(0, 0, 0, 0);
    auto* addressRow = labelledRow(QStringLiteral("Address"), customAddressRow_, addressColumn);
    rows->addWidget(customAddressRow_);
    customAddress_ = new QLineEdit(customAddressRow_);
    customAddress_->setObjectName(QStringLiteral("customAddress"));
    customAddress_->setPlaceholderText(QStringLiteral("https://search.example.com/search?q={text}"));
    QObject::connect(customAddress_, &QLineEdit::textEdited, this,
                     [this](const QString& typed) { customEngineEdited(typed); });
    addressRow->addWidget(customAddress_, 1);
    customCaption_ = boldingCaption(
        "**{text}** is where the selected text goes, escaped for you. Copy a search "
        "address from your browser and replace the words you searched for with {text}.",
        section, "customCaption");
    rows->addWidget(customCaption_);
    auto warning = Form::warning({}, TextStyle::Style::callout, section);
    customWarning_ = warning.box;
    customWarning_->setObjectName(QStringLiteral("customWarning"));
    customWarningLine_ = warning.line;
    customWarningLine_->setObjectName(QStringLiteral("customWarningText"));
    rows->addWidget(customWarning_);
    engineNote_ = caption({}, section, "engineNote");
    rows->addWidget(engineNote_);

    auto* opensRow = labelledRow(QStringLiteral("Opens"), section, rows);
    example_ = new MiddleElidedLabel(section);
    example_->setObjectName(QStringLiteral("examplePreview"));
    example_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    TextStyle::apply(example_, TextStyle::Style::callout);
    example_->setForegroundRole(QPalette::PlaceholderText);
    opensRow->addWidget(example_, 1);
    rows->addWidget(caption(QStringLiteral("The Search button hands off to your browser, so the search itself is "
                                           "between you and whichever engine you pick — Pellory sends nothing of "
                                           "its own with it."),
                            section, "searchCaption"));
    return section;
}

QWidget* SelectionPane::makeAISection(QWidget* form) {
    auto* section = Form::section(QStringLiteral("Ask AI and Translate"), form);
    section->setObjectName(QStringLiteral("section-ai"));
    auto* rows = Form::sectionLayout(section);
    aiIntro_ = caption({}, section, "aiIntro");
    rows->addWidget(aiIntro_);

    auto* providerRow = labelledRow(QStringLiteral("Provider"), section, rows);
    provider_ = new QComboBox(section);
    provider_->setObjectName(QStringLiteral("provider"));
    for (auto p : ai::provider::allCases()) provider_->addItem(text(ai::provider::displayName(p)), static_cast<int>(p));
    QObject::connect(provider_, &QComboBox::activated, this, [this](int index) {
        switchProvider(static_cast<ai::AIProvider>(provider_->itemData(index).toInt()));
    });
    providerRow->addWidget(provider_);
    providerRow->addStretch(1);
    providerNote_ = caption({}, section, "providerNote");
    rows->addWidget(providerNote_);

    // The on-device model: whether it can run here.
    onDeviceRow_ = new QWidget(section);
    onDeviceRow_->setObjectName(QStringLiteral("onDeviceRow"));
    auto* onDevice = new QVBoxLayout(onDeviceRow_);
    onDevice->setContentsMargins(0, 0, 0, 0);
    onDevice->setSpacing(6);
    auto* readinessRow = labelledRow(QStringLiteral("On this computer"), onDeviceRow_, onDevice);
    readinessRow->setSpacing(8);
    onDeviceSymbol_ = Form::symbolLabel("exclamationmark.circle.fill", statusSymbolSize, onDeviceRow_);
    onDeviceSymbol_->setObjectName(QStringLiteral("onDeviceSymbol"));
    readinessRow->addWidget(onDeviceSymbol_);
    onDeviceSummary_ = Form::label({}, TextStyle::Style::body, false, onDeviceRow_);
    onDeviceSummary_->setObjectName(QStringLiteral("onDeviceSummary"));
    readinessRow->addWidget(onDeviceSummary_, 1);
    onDeviceExplanation_ = caption({}, onDeviceRow_, "onDeviceExplanation");
    onDevice->addWidget(onDeviceExplanation_);
    rows->addWidget(onDeviceRow_);

    // The custom provider's address.
    baseURLRow_ = new QWidget(section);
    auto* baseColumn = new QVBoxLayout(baseURLRow_);
    baseColumn->setContentsMargins(0, 0, 0, 0);
    baseColumn->setSpacing(6);
    auto* baseRow = labelledRow(QStringLiteral("Base URL"), baseURLRow_, baseColumn);
    baseURL_ = new QLineEdit(baseURLRow_);
    baseURL_->setObjectName(QStringLiteral("baseURL"));
    baseURL_->setPlaceholderText(QStringLiteral("https://gateway.example.com/v1"));
    // Only an address the client will use is stored; the last good one stays meanwhile.
    QObject::connect(baseURL_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        baseURLTyped_ = typed.toStdString();
        if (!baseURLTyped_->empty() && !Model::baseURLProblem(*baseURLTyped_)) settings_->setAiBaseURL(*baseURLTyped_);
        refreshAI();
    });
    baseRow->addWidget(baseURL_, 1);
    auto baseWarning = Form::warning({}, TextStyle::Style::callout, baseURLRow_);
    baseURLWarning_ = baseWarning.box;
    baseURLWarning_->setObjectName(QStringLiteral("baseURLWarning"));
    baseURLWarningLine_ = baseWarning.line;
    baseURLWarningLine_->setObjectName(QStringLiteral("baseURLWarningText"));
    baseColumn->addWidget(baseURLWarning_);
    rows->addWidget(baseURLRow_);

    // The key, stored: its mask with Replace and Remove.
    QHBoxLayout* storedRow = nullptr;
    keyStored_ = rowWidget(section, storedRow, 8);
    keyStored_->setObjectName(QStringLiteral("keyStored"));
    storedRow->addWidget(new QLabel(QStringLiteral("API key"), keyStored_));
    keyPreview_ = new QLabel(keyStored_);
    keyPreview_->setObjectName(QStringLiteral("keyPreview"));
    keyPreview_->setTextFormat(Qt::PlainText);
    keyPreview_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    storedRow->addWidget(keyPreview_);
    storedRow->addStretch(1);
    auto* replace = new QPushButton(QStringLiteral("Replace"), keyStored_);
    replace->setObjectName(QStringLiteral("replaceKey"));
    QObject::connect(replace, &QPushButton::clicked, this, [this] {
        isReplacingKey_ = true;
        refreshAI();
    });
    storedRow->addWidget(replace);
    auto* remove = new QPushButton(QStringLiteral("Remove"), keyStored_);
    remove->setObjectName(QStringLiteral("removeKey"));
    TextStyle::setWarning(remove);
    QObject::connect(remove, &QPushButton::clicked, this, [this] { removeKey(); });
    removeKey_ = remove;
    storedRow->addWidget(remove);
    rows->addWidget(keyStored_);

    // The key, being typed: a password field with a reveal control.
    keyEntry_ = new QWidget(section);
    keyEntry_->setObjectName(QStringLiteral("keyEntry"));
    auto* entry = new QVBoxLayout(keyEntry_);
    entry->setContentsMargins(0, 0, 0, 0);
    entry->setSpacing(6);
    auto* fieldRow = labelledRow(QStringLiteral("API key"), keyEntry_, entry);
    apiKey_ = new QLineEdit(keyEntry_);
    apiKey_->setObjectName(QStringLiteral("apiKey"));
    apiKey_->setEchoMode(QLineEdit::Password);
    apiKey_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    QObject::connect(apiKey_, &QLineEdit::textChanged, this, [this] { refreshAI(); });
    QObject::connect(apiKey_, &QLineEdit::returnPressed, this, [this] { saveKey(); });
    fieldRow->addWidget(apiKey_, 1);
    revealKey_ = new QToolButton(keyEntry_);
    revealKey_->setObjectName(QStringLiteral("revealKey"));
    revealKey_->setCheckable(true);
    revealKey_->setText(QStringLiteral("Show"));
    revealKey_->setToolTip(QStringLiteral("Show the key while you type it"));
    QObject::connect(revealKey_, &QToolButton::toggled, this, [this](bool shown) {
        apiKey_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        revealKey_->setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
    });
    fieldRow->addWidget(revealKey_);
    saveKey_ = new QPushButton(QStringLiteral("Save"), keyEntry_);
    saveKey_->setObjectName(QStringLiteral("saveKey"));
    QObject::connect(saveKey_, &QPushButton::clicked, this, [this] { saveKey(); });
    fieldRow->addWidget(saveKey_);
    auto* pasteRow = new QHBoxLayout;
    pasteRow->setSpacing(6);
    pasteAndSave_ = new QPushButton(QStringLiteral("Paste and Save"), keyEntry_);
    pasteAndSave_->setObjectName(QStringLiteral("pasteAndSave"));
    QObject::connect(pasteAndSave_, &QPushButton::clicked, this, [this] { pasteAndSave(); });
    pasteRow->addWidget(pasteAndSave_);
    cancelReplace_ = new QPushButton(QStringLiteral("Cancel"), keyEntry_);
    cancelReplace_->setObjectName(QStringLiteral("cancelReplace"));
    QObject::connect(cancelReplace_, &QPushButton::clicked, this, [this] {
        isReplacingKey_ = false;
        apiKey_->clear();
        refreshAI();
    });
    pasteRow->addWidget(cancelReplace_);
    pasteRow->addStretch(1);
    entry->addLayout(pasteRow);
    rows->addWidget(keyEntry_);

    QHBoxLayout* statusRow = nullptr;
    keyStatusRow_ = rowWidget(section, statusRow);
    keyStatusSymbol_ = Form::symbolLabel("key", statusSymbolSize, keyStatusRow_);
    keyStatusSymbol_->setObjectName(QStringLiteral("keyStatusSymbol"));
    statusRow->addWidget(keyStatusSymbol_, 0, Qt::AlignTop);
    keyStatus_ = Form::label({}, TextStyle::Style::callout, true, keyStatusRow_);
    keyStatus_->setObjectName(QStringLiteral("keyStatus"));
    statusRow->addWidget(keyStatus_, 1, Qt::AlignTop);
    getKey_ = new QPushButton(QStringLiteral("Get one"), keyStatusRow_);
    getKey_->setObjectName(QStringLiteral("getKey"));
    getKey_->setFlat(true);
    TextStyle::apply(getKey_, TextStyle::Style::callout);
    TextStyle::setTextColor(getKey_, TextStyle::accent(this));
    QObject::connect(getKey_, &QPushButton::clicked, this, [this] {
        if (auto page = ai::provider::keyURL(provider()))
            if (auto url = platform::URL::parse(*page)) platform::workspace()->open(*url);
    });
    statusRow->addWidget(getKey_, 0, Qt::AlignTop);
    rows->addWidget(keyStatusRow_);

    modelGroup_ = new QWidget(section);
    auto* modelColumn = new QVBoxLayout(modelGroup_);
    modelColumn->setContentsMargins(0, 0, 0, 0);
    modelColumn->setSpacing(6);
    auto* modelRow = labelledRow(QStringLiteral("Model"), modelGroup_, modelColumn);
    model_ = new QLineEdit(modelGroup_);
    model_->setObjectName(QStringLiteral("model"));
    QObject::connect(model_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        const std::string raw(ai::provider::rawValue(provider()));
        settings_->mutateAiModels([&](AppSettings::ModelMap& models) { models[raw] = typed.toStdString(); });
    });
    modelRow->addWidget(model_, 1);
    modelMenu_ = new QPushButton(modelGroup_);
    modelMenu_->setObjectName(QStringLiteral("modelMenu"));
    modelMenu_->setMenu(new QMenu(modelMenu_));
    modelRow->addWidget(modelMenu_);
    loadModels_ = new QPushButton(modelGroup_);
    loadModels_->setObjectName(QStringLiteral("loadModels"));
    QObject::connect(loadModels_, &QPushButton::clicked, this, [this] { loadModels(); });
    modelRow->addWidget(loadModels_);
    auto modelsWarning = Form::warning({}, TextStyle::Style::callout, modelGroup_);
    modelsWarning_ = modelsWarning.box;
    modelsWarning_->setObjectName(QStringLiteral("modelsError"));
    modelsWarningLine_ = modelsWarning.line;
    modelsWarningLine_->setObjectName(QStringLiteral("modelsErrorText"));
    modelColumn->addWidget(modelsWarning_);
    auto* listCaption = Form::label(
        QStringLiteral("The list comes from the provider, not from this app: model names change often, and a built-in "
                       "list is wrong within a month. The field stays typeable for anything not listed."),
        TextStyle::Style::caption, true, modelGroup_);
    listCaption->setObjectName(QStringLiteral("modelCaption"));
    modelColumn->addWidget(listCaption);
    rows->addWidget(modelGroup_);

    QHBoxLayout* testRow = nullptr;
    auto* testLine = rowWidget(section, testRow);
    test_ = new QPushButton(testLine);
    test_->setObjectName(QStringLiteral("testConnection"));
    QObject::connect(test_, &QPushButton::clicked, this, [this] { testConnection(); });
    testRow->addWidget(test_, 0, Qt::AlignTop);
    testSymbol_ = Form::symbolLabel("checkmark.circle.fill", statusSymbolSize, testLine);
    testSymbol_->setObjectName(QStringLiteral("testSymbol"));
    testRow->addWidget(testSymbol_, 0, Qt::AlignVCenter);
    testLine_ = Form::label({}, TextStyle::Style::callout, false, testLine);
    testLine_->setObjectName(QStringLiteral("testResult"));
    testRow->addWidget(testLine_, 1, Qt::AlignVCenter);
    testRow->addStretch(0);
    rows->addWidget(testLine);
    testCaption_ = Form::label({}, TextStyle::Style::caption, true, section);
    testCaption_->setObjectName(QStringLiteral("testCaption"));
    rows->addWidget(testCaption_);

    auto* translateRow = labelledRow(QStringLiteral("Translate into"), section, rows);
    translateInto_ = new QLineEdit(section);
    translateInto_->setObjectName(QStringLiteral("translateInto"));
    translateInto_->setPlaceholderText(QStringLiteral("English"));
    QObject::connect(translateInto_, &QLineEdit::textEdited, this,
                     [this](const QString& typed) { settings_->setTranslateInto(typed.toStdString()); });
    translateRow->addWidget(translateInto_, 1);
    return section;
}

QWidget* SelectionPane::makeOwnSection(QWidget* form) {
    auto* section = Form::section(QStringLiteral("Your Own"), form);
    section->setObjectName(QStringLiteral("section-own"));
    auto* rows = Form::sectionLayout(section);
    rows->addWidget(
        boldingCaption("A title and a web address. **{text}** is where the selected text goes, escaped "
                       "for you.",
                       section, "ownCaption"));
    auto* titleRow = labelledRow(QStringLiteral("Title"), section, rows);
    newTitle_ = new QLineEdit(section);
    newTitle_->setObjectName(QStringLiteral("newTitle"));
    newTitle_->setPlaceholderText(QStringLiteral("Translate"));
    titleRow->addWidget(newTitle_, 1);
    auto* addressRow = labelledRow(QStringLiteral("Address"), section, rows);
    newTemplate_ = new QLineEdit(section);
    newTemplate_->setObjectName(QStringLiteral("newTemplate"));
    newTemplate_->setPlaceholderText(QStringLiteral("https://translate.example.com/?text={text}"));
    addressRow->addWidget(newTemplate_, 1);
    auto* addRow = new QHBoxLayout;
    addRow->addStretch(1);
    addCustom_ = new QPushButton(QStringLiteral("Add Button"), section);
    addCustom_->setObjectName(QStringLiteral("addButton"));
    addRow->addWidget(addCustom_);
    rows->addLayout(addRow);
    auto validate = [this] {
        addCustom_->setEnabled(
            Model::isCustomValid(newTitle_->text().toStdString(), newTemplate_->text().toStdString()));
    };
    QObject::connect(newTitle_, &QLineEdit::textChanged, this, validate);
    QObject::connect(newTemplate_, &QLineEdit::textChanged, this, validate);
    validate();
    QObject::connect(addCustom_, &QPushButton::clicked, this, [this] {
        auto added = SelectionAction::custom(Model::trimmingLineSpace(newTitle_->text().toStdString()),
                                             Model::trimmingLineSpace(newTemplate_->text().toStdString()));
        newTitle_->clear();
        newTemplate_->clear();
        settings_->mutateSelectionActions([&](std::vector<SelectionAction>& actions) { actions.push_back(added); });
    });
    return section;
}

QWidget* SelectionPane::makeReadSection(QWidget* form) {
    auto* section = Form::section(QStringLiteral("What It Can Read"), form);
    section->setObjectName(QStringLiteral("section-read"));
    Form::sectionLayout(section)->addWidget(caption(
        QStringLiteral("The bar reads the selection from the app through the desktop's accessibility interface, "
                       "AT-SPI. Apps that do not publish their selection there — a few Electron ones, most terminals "
                       "— show no bar. Pellory never copies to your clipboard to find out, and never writes what you "
                       "selected to its log."),
        section, "readCaption"));
    return section;
}

void SelectionPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    if (const auto& engine = settings_->searchEngine(); engine.isCustom()) customEngine_ = engine.templateText();
    refreshKeyState();
    refresh();
}

void SelectionPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    shown_ = false;
}

void SelectionPane::refresh() {
    refreshAppears();
    refreshAppearance();
    refreshButtons();
    refreshSearch();
    refreshAI();
}

void SelectionPane::refreshAppears() {
    const auto mode = settings_->selectionMode();
    mode_->setChecked(static_cast<int>(mode));
    modeCaption_->setText(text(explanation(mode)));
    const bool automatic = mode == SelectionMode::automatic;
    copyOnSelect_->setVisible(automatic);
    copyCaption_->setVisible(automatic);
    {
        const QSignalBlocker blocker(copyOnSelect_);
        copyOnSelect_->setChecked(settings_->copyOnSelect());
    }
    const bool hasShortcut =
        shortcuts_ && std::ranges::any_of(shortcuts_->mappings(), [](const Mapping& mapping) {
            return mapping.isEnabled && mapping.action == ActionSpec::showSelectionBar();
        });
    onDemandHint_->setVisible(mode == SelectionMode::onDemand && !hasShortcut);
    refreshWarning();
}

void SelectionPane::refreshWarning() {
    const auto error = controller_.error ? controller_.error() : std::nullopt;
    warningLine_->setText(error ? text(*error) : QString());
    warning_->setVisible(error.has_value());
}

void SelectionPane::refreshAppearance() {
    if (!previewHolder_) return;  // not built yet
    const auto& appearance = settings_->selectionAppearance();
    delete preview_;
    // A row to look at: it takes no clicks and its buttons do nothing.
    preview_ = new SelectionBarView(
        Model::previewActions(settings_->selectionActions()), appearance, false, [](const SelectionAction&) {},
        previewHolder_);
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
    static_cast<QHBoxLayout*>(previewHolder_->layout())->insertWidget(1, preview_);
    if (auto* segment = sizes_->button(static_cast<int>(appearance.size))) {
        const QSignalBlocker blocker(sizes_);
        segment->setChecked(true);
    }
    labels_->setCurrentIndex(labels_->findData(static_cast<int>(appearance.labels)));
    const QSignalBlocker blocker(bold_);
    bold_->setChecked(appearance.isBold);
}

void SelectionPane::refreshButtons() {
    if (!buttonRows_) return;  // not built yet
    const auto& actions = settings_->selectionActions();
    noButtons_->setVisible(actions.empty());
    std::vector<std::string> ids;
    for (const auto& action : actions) ids.push_back(action.id());
    if (ids != shownButtonIds_) {
        shownButtonIds_ = ids;
        lookUpNote_ = nullptr;
        while (auto* item = buttonRows_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto& action : actions) {
            QHBoxLayout* row = nullptr;
            auto* line = rowWidget(buttonRows_->parentWidget(), row);
            line->setObjectName(QStringLiteral("buttonRow"));
            line->setProperty("actionId", text(action.id()));
            auto* symbol = Form::symbolLabel(action.systemImageName(), statusSymbolSize, line);
            row->addWidget(symbol);
            auto* title = new QLabel(text(action.title()), line);
            title->setObjectName(QStringLiteral("buttonTitle"));
            title->setTextFormat(Qt::PlainText);
            row->addWidget(title);
            if (const auto* custom = std::get_if<SelectionAction::Custom>(&action.value())) {
                auto* address = new MiddleElidedLabel(line);
                address->setObjectName(QStringLiteral("buttonTemplate"));
                address->setText(text(custom->urlTemplate));
                TextStyle::apply(address, TextStyle::Style::caption);
                address->setForegroundRole(QPalette::PlaceholderText);
                row->addWidget(address, 1);
            } else if (std::holds_alternative<SelectionAction::LookUp>(action.value())) {
                lookUpNote_ = caption(QString(), line, "lookUpNote");
                lookUpNote_->setWordWrap(true);
                row->addWidget(lookUpNote_, 1);
                row->addStretch();
            } else {
                row->addStretch(1);
            }
            auto* remove = new QPushButton(QStringLiteral("Remove"), line);
            remove->setObjectName(QStringLiteral("remove"));
            remove->setFlat(true);
            const std::string id = action.id();
            QObject::connect(remove, &QPushButton::clicked, this, [this, id] {
                settings_->mutateSelectionActions([&](std::vector<SelectionAction>& list) {
                    std::erase_if(list, [&](const SelectionAction& a) { return a.id() == id; });
                });
            });
            row->addWidget(remove);
            buttonRows_->addWidget(line);
        }
    }
    if (lookUpNote_) {
        const auto problem = controller_.lookUpProblem ? controller_.lookUpProblem() : std::nullopt;
        lookUpNote_->setText(problem ? text(*problem) : QString());
        lookUpNote_->setVisible(problem.has_value());
    }
    const auto missing = Model::missingDefaults(actions);
    addBuiltIn_->setVisible(!missing.empty());
    auto* menu = addBuiltIn_->menu();
    menu->clear();
    for (const auto& builtIn : missing) {
        auto* item = menu->addAction(text(builtIn.title()));
        QObject::connect(item, &QAction::triggered, this, [this, builtIn] {
            settings_->mutateSelectionActions([&](std::vector<SelectionAction>& list) { list.push_back(builtIn); });
        });
    }
}

void SelectionPane::refreshSearch() {
    if (!engine_) return;  // not built yet
    const auto& engine = settings_->searchEngine();
    engine_->setCurrentIndex(engine_->findData(text(engine.id())));
    const bool custom = engine.isCustom();
    customAddressRow_->setVisible(custom);
    customCaption_->setVisible(custom);
    setTextKeepingCursor(customAddress_, customEngine_);
    const auto note = custom ? std::nullopt : engine.note();
    engineNote_->setText(note ? text(*note) : QString());
    engineNote_->setVisible(note.has_value());
    // The addresses are drawn when the parser has loaded (the pane refreshes then).
    if (!platform::curl::isLoaded()) return;
    const bool rejected = custom && !customEngine_.empty() && !SearchEngine::isValidTemplate(customEngine_);
    customWarningLine_->setText(text(Model::customEngineProblem(customEngine_)));
    customWarning_->setVisible(rejected);
    example_->setText(text(Model::examplePreview(engine)));
}

ai::AIProvider SelectionPane::provider() const { return Model::chosenProvider(settings_->aiProvider()); }

void SelectionPane::refreshAI() {
    if (!provider_) return;  // not built yet
    const auto chosen = provider();
    const bool onDevice = chosen == ai::AIProvider::onDevice;
    aiIntro_->setText(onDevice ? QStringLiteral("Both answer beside your selection. An on-device model runs on this "
                                                "computer: nothing is sent anywhere, there is no key and no account, "
                                                "and it works with the network off.")
                               : QStringLiteral("Both send the selected text to the service you choose and show the "
                                                "answer beside your selection. They stay off until a key is saved, and "
                                                "cost whatever that service charges — these are your accounts, not a "
                                                "subscription."));
    provider_->setCurrentIndex(provider_->findData(static_cast<int>(chosen)));
    const auto note = ai::provider::note(chosen);
    providerNote_->setText(note ? text(*note) : QString());
    providerNote_->setVisible(note.has_value());

    const auto readiness = ai::OnDeviceModel::readiness();
    onDeviceRow_->setVisible(onDevice);
    if (onDevice) {
        onDeviceSummary_->setText(text(readiness.summary()));
        onDeviceExplanation_->setText(text(readiness.explanation()));
        if (readiness.isReady())
            Form::setSymbol(onDeviceSymbol_, "checkmark.circle.fill", statusSymbolSize, TextStyle::green());
        else
            Form::setSymbol(onDeviceSymbol_, "exclamationmark.circle.fill", statusSymbolSize, TextStyle::orange());
    }

    baseURLRow_->setVisible(chosen == ai::AIProvider::custom);
    setTextKeepingCursor(baseURL_, baseURLTyped_.value_or(settings_->aiBaseURL()));
    // Checked when the parser has loaded (the pane refreshes then).
    const auto baseProblem =
        platform::curl::isLoaded() ? Model::baseURLProblem(baseURL_->text().toStdString()) : std::nullopt;
    baseURLWarningLine_->setText(baseProblem ? text(*baseProblem) : QString());
    baseURLWarning_->setVisible(baseProblem.has_value());

    const bool storedShape = storedKeyPreview_ && !isReplacingKey_;
    keyStored_->setVisible(!onDevice && storedShape);
    keyEntry_->setVisible(!onDevice && !storedShape);
    keyPreview_->setText(storedKeyPreview_ ? text(*storedKeyPreview_) : QString());
    apiKey_->setPlaceholderText(text(ai::provider::keyHint(chosen)));
    // One write at a time from here: the keyring answers each before the next is asked.
    saveKey_->setEnabled(!blankForSave(apiKey_->text()) && !keyWrites_.isBusy());
    pasteAndSave_->setEnabled(clipboardHasText_ && !keyWrites_.isBusy());
    removeKey_->setEnabled(!keyWrites_.isBusy());
    cancelReplace_->setVisible(storedKeyPreview_.has_value());

    keyStatusRow_->setVisible(!onDevice);
    const bool failed = keyProblem_ || keyState_ == KeyState::failed;
    std::string_view symbol = "key";
    if (keyProblem_ || keyState_ == KeyState::failed)
        symbol = "exclamationmark.triangle.fill";
    else if (savedNote_)
        symbol = "checkmark.circle.fill";
    else if (keyState_ == KeyState::stored)
        symbol = "key.fill";
    const QColor tint = failed ? TextStyle::orange() : TextStyle::secondary(this);
    Form::setSymbol(keyStatusSymbol_, symbol, statusSymbolSize, tint);
    keyStatus_->setText(text(keyProblem_  ? *keyProblem_
                             : savedNote_ ? *savedNote_
                                          : Model::keyDescription(keyState_, chosen)));
    if (failed)
        TextStyle::setWarning(keyStatus_);
    else
        TextStyle::setSecondary(keyStatus_, true);
    getKey_->setVisible(!onDevice && ai::provider::keyURL(chosen).has_value() && keyState_ != KeyState::stored);

    modelGroup_->setVisible(!onDevice);
    model_->setPlaceholderText(text(Model::modelPrompt(chosen)));
    setTextKeepingCursor(model_, Model::currentModel(settings_->aiModels(), chosen));
    modelMenu_->setText(availableModels_.empty() ? QStringLiteral("No list yet") : QStringLiteral("Choose"));
    modelMenu_->setEnabled(!availableModels_.empty());
    auto* menu = modelMenu_->menu();
    menu->clear();
    for (const auto& id : availableModels_) {
        auto* item = menu->addAction(text(id));
        QObject::connect(item, &QAction::triggered, this, [this, id] {
            const std::string raw(ai::provider::rawValue(provider()));
            settings_->mutateAiModels([&](AppSettings::ModelMap& models) { models[raw] = id; });
        });
    }
    loadModels_->setText(isLoadingModels_ ? QStringLiteral("Loading…") : QStringLiteral("Load Models"));
    loadModels_->setEnabled(!isLoadingModels_ && keyState_ == KeyState::stored);
    modelsWarningLine_->setText(modelsError_ ? text(*modelsError_) : QString());
    modelsWarning_->setVisible(modelsError_.has_value());

    test_->setText(isTesting_ ? QStringLiteral("Testing…") : QStringLiteral("Test Connection"));
    test_->setEnabled(!isTesting_ && (onDevice ? readiness.isReady() : keyState_ == KeyState::stored));
    testSymbol_->setVisible(testResult_.has_value());
    testLine_->setVisible(testResult_.has_value());
    if (testResult_) {
        const QColor colour = testResult_->isSuccess ? TextStyle::green() : TextStyle::orange();
        Form::setSymbol(testSymbol_, testResult_->isSuccess ? "checkmark.circle.fill" : "xmark.circle.fill",
                        statusSymbolSize, colour);
        testLine_->setText(text(testResult_->message));
        TextStyle::setTextColor(testLine_, colour);
    }
    testCaption_->setText(onDevice ? QStringLiteral("Asks the model on this computer one short question. It costs "
                                                    "nothing and goes nowhere.")
                                   : QStringLiteral("Sends one short question — a real request, because a key that is "
                                                    "accepted with a model id that is not is the failure worth "
                                                    "catching. It costs a fraction of a cent."));
    setTextKeepingCursor(translateInto_, settings_->translateInto());
}

void SelectionPane::chooseEngine(const std::string& id) {
    if (id == customId) {
        if (customEngine_.empty()) customEngine_ = settings_->searchEngine().templateText();
        settings_->setSearchEngine(SearchEngine::custom(customEngine_));
        refreshSearch();
        return;
    }
    for (const auto& engine : SearchEngine::allCases())
        if (engine.id() == id) {
            settings_->setSearchEngine(engine);
            return;
        }
}

void SelectionPane::customEngineEdited(const QString& typed) {
    customEngine_ = typed.toStdString();
    // A rejected address is never stored: searches keep the last good one.
    if (shown_ && settings_->searchEngine().isCustom() && SearchEngine::isValidTemplate(customEngine_))
        settings_->setSearchEngine(SearchEngine::custom(Model::storedTemplate(customEngine_)));
    refreshSearch();
}

void SelectionPane::switchProvider(ai::AIProvider chosen) {
    settings_->setAiProvider(std::string(ai::provider::rawValue(chosen)));
    apiKey_->clear();
    testResult_.reset();
    savedNote_.reset();
    keyProblem_.reset();
    availableModels_.clear();
    modelsError_.reset();
    // What is still on its way belongs to the old provider: it is cancelled and dropped (a pasted
    // key still leaves the clipboard once stored).
    scope_.providerChanged();
    // The look-up asked below runs behind it and redraws the buttons it held.
    keyWrites_.supersede();
    isLoadingModels_ = false;
    isTesting_ = false;
    // Nothing is known of the new provider's key until the keychain answers.
    keyState_ = KeyState::unknown;
    storedKeyPreview_.reset();
    refreshKeyState();
    refreshAI();
}

void SelectionPane::refreshKeyState() {
    isReplacingKey_ = false;
    keyProblem_.reset();
    // A keychain search may wait for the keyring's unlock prompt: the tab shows what it last knew
    // until the answer. Only the answer to the latest question is taken; it runs behind any save
    // or removal asked before.
    keyReads_.supersede();
    keyReads_.ask([account = std::string(ai::provider::keychainAccount(provider()))] { return Keychain::get(account); },
                  [this](std::optional<std::string> key) {
                      keyState_ = key ? KeyState::stored : KeyState::none;
                      storedKeyPreview_ = key ? std::optional(Model::maskedKey(*key)) : std::nullopt;
                      if (availableModels_.empty()) loadModels();
                      refreshAI();
                  });
}

void SelectionPane::saveKey(std::function<void()> whenStored) {
    const std::string typed = apiKey_->text().toStdString();
    const std::string key(text::trimmingWhitespaceAndNewlines(typed));
    if (key.empty() || keyWrites_.isBusy()) return;
    // What a read on its way finds is older than this; the row changes when the keyring answers.
    keyReads_.supersede();
    keyWrites_.write([key, chosen = provider()] { return ai::storeAPIKey(chosen, key); },
                     [this, key, whenStored](std::expected<std::string, std::string> stored) {
                         keyState_ = stored ? KeyState::stored : KeyState::failed;
                         savedNote_ = stored ? std::optional(*stored) : std::nullopt;
                         keyProblem_.reset();
                         testResult_.reset();
                         if (stored) storedKeyPreview_ = Model::maskedKey(key);
                         isReplacingKey_ = false;
                         availableModels_.clear();
                         apiKey_->clear();
                         if (stored) loadModels();
                         if (stored && whenStored) whenStored();
                         refreshAI();
                     },
                     // The pane gone or its provider changed: what the key's save promised is still done.
                     [whenStored](std::expected<std::string, std::string> stored) {
                         if (stored && whenStored) whenStored();
                     });
    refreshAI();
}

void SelectionPane::pasteAndSave() {
    auto pasteboard = platform::installedPasteboard();
    if (!pasteboard || keyWrites_.isBusy()) return;
    pastes_.ask([pasteboard] { return pastedText(pasteboard); },
                [this, pasteboard](std::optional<std::string> pasted) {
                    if (!pasted || keyWrites_.isBusy()) return;
                    apiKey_->setText(text(*pasted));
                    // The key leaves the clipboard once it is safe in the keychain; the empty copy is
                    // marked concealed, so no clipboard history keeps even that.
                    saveKey([pasteboard] { pasteboard->setString("", true); });
                });
}

void SelectionPane::readClipboard() {
    auto pasteboard = platform::installedPasteboard();
    if (!pasteboard) return;
    clipboardReads_.ask([pasteboard] { return pastedText(pasteboard).has_value(); },
                        [this](bool hasText) {
                            clipboardHasText_ = hasText;
                            refreshAI();
                        });
}

void SelectionPane::removeKey() {
    if (keyWrites_.isBusy()) return;
    keyReads_.supersede();
    keyWrites_.write([chosen = provider()] { return ai::removeAPIKey(chosen); },
                     [this](std::expected<void, std::string> removed) {
                         if (!removed) {
                             // The key is still there: the row keeps showing it, with the reason.
                             keyProblem_ = removed.error();
                             refreshAI();
                             return;
                         }
                         apiKey_->clear();
                         testResult_.reset();
                         savedNote_.reset();
                         keyProblem_.reset();
                         storedKeyPreview_.reset();
                         isReplacingKey_ = false;
                         keyState_ = KeyState::none;
                         refreshAI();
                     });
    refreshAI();
}

void SelectionPane::loadModels() {
    if (keyState_ != KeyState::stored || isLoadingModels_) return;
    isLoadingModels_ = true;
    modelsError_.reset();
    const auto chosen = provider();
    const ai::AIClient client(chosen, Model::currentModel(settings_->aiModels(), chosen), settings_->aiBaseURL(),
                              tokenLimit, http_);
    scope_.track(client.listModels(scope_.answers(), [this](ai::AIResult<std::vector<std::string>> result) {
        isLoadingModels_ = false;
        if (result) {
            availableModels_ = std::move(*result);
            modelsError_ = availableModels_.empty() ? std::optional<std::string>("The provider returned no models.")
                                                    : std::nullopt;
        } else {
            availableModels_.clear();
            modelsError_ = result.error().description();
        }
        refreshAI();
    }));
    refreshAI();
}

void SelectionPane::testConnection() {
    isTesting_ = true;
    testResult_.reset();
    const auto chosen = provider();
    const ai::AIClient client(chosen, Model::currentModel(settings_->aiModels(), chosen), settings_->aiBaseURL(),
                              tokenLimit, http_);
    scope_.track(client.testConnection(scope_.answers(), [this](ai::AIResult<std::string> result) {
        isTesting_ = false;
        if (result)
            testResult_ = TestResult{true, "Answered: " + *result};
        else {
            auto message = result.error().description();
            testResult_ = TestResult{false, message.empty() ? std::string("Failed") : std::move(message)};
        }
        refreshAI();
    }));
    refreshAI();
}

}  // namespace pellory::selection
