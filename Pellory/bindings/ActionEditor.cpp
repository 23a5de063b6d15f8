#include "Pellory/bindings/ActionEditor.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <algorithm>
#include <array>
#include <utility>

#include "CoreKit/bindings/FanPreset.h"
#include "FanKit/FanMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/Shell.h"
#include "Pellory/bindings/Pickers.h"
#include "Pellory/controls/HotkeyRecorderField.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/net/CurlLibrary.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace {

using TextStyle::text;

// The three groups of the "Do this" picker: parameters and switches, system commands, the
// focus timer and the app's own windows.
constexpr std::array<ActionKind, 2> groupEnds{ActionKind::fans, ActionKind::previousFullScreenApp};

constexpr std::string_view urlPlaceholder = "https://example.com";

QString systemExplanation(SystemCommand command) {
    switch (command) {
    case SystemCommand::openFinder: return QStringLiteral("Brings the file manager to the front.");
    case SystemCommand::closeWindow:
        return QStringLiteral(
            "Sends Ctrl+W to the frontmost app, or Ctrl+Shift+W to a terminal, where Ctrl+W would reach the program "
            "running in it. xterm, rxvt and st have no such key: nothing is sent to them.");
    case SystemCommand::quitApplication:
        return QStringLiteral(
            "Quits the frontmost app by asking each of its windows to close, so it can save first or refuse. Pellory "
            "itself is never quit this way.");
    case SystemCommand::missionControl:
        return QStringLiteral(
            "Linux desktops give other programs no common way to open their window overview, so this does nothing "
            "here.");
    case SystemCommand::copy:
        return QStringLiteral(
            "Sends Ctrl+C to the frontmost app, or Ctrl+Shift+C to a terminal, where Ctrl+C would interrupt the program "
            "running in it. xterm, rxvt and st have no such key: nothing is sent to them.");
    case SystemCommand::nextFullScreenApp:
        return QStringLiteral("Moves to the next desktop (workspace); after the last comes the first.");
    case SystemCommand::previousFullScreenApp:
        return QStringLiteral("Moves to the previous desktop (workspace); before the first comes the last.");
    }
    return {};
}

QString pomodoroExplanation(PomodoroAction action) {
    switch (action) {
    case PomodoroAction::startOrPause: return QStringLiteral("Starts the Pomodoro timer, or pauses it if running.");
    case PomodoroAction::skipPhase:
        return QStringLiteral("Ends the current phase early. A skipped focus session is not counted.");
    case PomodoroAction::reset: return QStringLiteral("Returns to a fresh focus session and clears the count.");
    }
    return {};
}

QString fanExplanation(FanPreset preset) {
    switch (preset) {
    case FanPreset::automatic: return QStringLiteral("Hands the fans back to the system.");
    case FanPreset::boost25:
        return QStringLiteral(
            "Holds each fan at least a quarter of the way up its range, and faster when the chip is hot.");
    case FanPreset::boost50:
        return QStringLiteral("Holds each fan at least halfway up its range, and faster when the chip is hot.");
    case FanPreset::max: return QStringLiteral("Runs every fan at its maximum until you choose Auto.");
    case FanPreset::toggleBoost:
        return QStringLiteral(
            "From Auto, goes to the Boost step you chose last since Pellory started, or Boost 50% if none. From "
            "Boost 25%, Boost 50% or Max, hands the fans back to the system.");
    }
    return {};
}

// One line that keeps its end in view: a long path loses its head, not its file name.
class HeadElidedLabel : public QLabel {
public:
    explicit HeadElidedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    void setFullText(const QString& full) {
        full_ = full;
        setToolTip(full);
        setProperty("fullText", full);
        elide();
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideLeft, qMax(0, contentsRect().width()))); }

    QString full_;
};

// A row of a value and the "Choose…" button at its end.
struct ChooseRow {
    QWidget* row;
    QPushButton* button;
};

ChooseRow chooseRow(QLabel* value, const char* buttonName, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(value, 1);
    auto* button = new QPushButton(text("Choose…"), row);
    button->setObjectName(buttonName);
    button->setAutoDefault(false);
    layout->addWidget(button);
    return {row, button};
}

QLabel* explanationLabel(const QString& sentence, QWidget* parent) {
    auto* label = Form::caption(sentence, parent);
    label->setObjectName("action-explanation");
    // Wrapped sentences take all the lines they need, never cut.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

}  // namespace

ActionEditor::ActionEditor(Binding<ActionSpec> action, const ViewEnvironment& environment, QFormLayout* section,
                           QWidget* parent)
    : QWidget(parent),
      action_(std::move(action)),
      environment_(environment),
      section_(section),
      kind_(ActionKinds::of(action_.get())) {
    // An address typed for an Open URL action is parsed as it changes.
    platform::curl::loadSoon();
    // The rows live in the section; this widget only holds their state.
    hide();
    QWidget* owner = section_->parentWidget() ? section_->parentWidget() : parent;
    kindPicker_ = new QComboBox(owner);
    kindPicker_->setObjectName("action-kind");
    offerKinds();
    if (const auto& fans = environment_.coordinator ? environment_.coordinator->fans() : nullptr) {
        fansChanged_ = fans->changed.connect([this] { offerKinds(); });
        // Whether there is a fan to set is known only once the fans were read.
        if (!fans->hasRead()) fans->refresh();
    }
    QObject::connect(kindPicker_, &QComboBox::activated, this,
                     [this](int index) { chooseKind(static_cast<ActionKind>(kindPicker_->itemData(index).toInt())); });
    section_->addRow(QStringLiteral("Do this"), kindPicker_);
    rebuildDetail();
}

ActionEditor::~ActionEditor() = default;

void ActionEditor::offerKinds() {
    if (!kindPicker_) return;
    const auto* fans = environment_.coordinator ? environment_.coordinator->fans().get() : nullptr;
    const bool noFans = fans && (fans->isFanless() || fans->hasNoFanController());
    const QSignalBlocker quiet(kindPicker_);
    kindPicker_->clear();
    for (const auto kind : ActionKinds::offered(kind_)) {
        if (const auto reason = ActionKinds::unavailableReason(kind)) {
            // Only the binding that already stores it lists it, saying why it does nothing.
            kindPicker_->addItem(text(std::string(ActionKinds::displayName(kind)) + " (unavailable)"),
                                 static_cast<int>(kind));
            kindPicker_->setItemData(kindPicker_->count() - 1, text(*reason), Qt::ToolTipRole);
        } else if (kind != ActionKind::fans || !noFans || kind_ == ActionKind::fans) {
            // A stored fan action stays listed, so opening it changes nothing.
            kindPicker_->addItem(text(ActionKinds::displayName(kind)), static_cast<int>(kind));
        }
        if (std::find(groupEnds.begin(), groupEnds.end(), kind) != groupEnds.end())
            kindPicker_->insertSeparator(kindPicker_->count());
    }
    kindPicker_->setCurrentIndex(kindPicker_->findData(static_cast<int>(kind_)));
}

void ActionEditor::chooseKind(ActionKind kind) {
    kind_ = kind;
    {
        const QSignalBlocker quiet(kindPicker_);
        kindPicker_->setCurrentIndex(kindPicker_->findData(static_cast<int>(kind)));
    }
    // The same kind keeps its parameters.
    if (ActionKinds::of(action_.get()) == kind) return;
    write(ActionKinds::defaultSpec(kind));
}

void ActionEditor::write(const ActionSpec& action) {
    action_.set(action);
    refreshDetail();
}

void ActionEditor::refreshDetail() {
    if (shownDetail_ != ActionKinds::of(action_.get()))
        rebuildDetail();
    else if (refreshShown_)
        refreshShown_();
}

void ActionEditor::addDetailRow(const QString& label, QWidget* field) {
    section_->addRow(label, field);
    detailRows_.push_back(field);
}

void ActionEditor::addDetailRow(QWidget* spanning) {
    section_->addRow(spanning);
    detailRows_.push_back(spanning);
}

void ActionEditor::rebuildDetail() {
    for (const auto& row : detailRows_)
        if (row) section_->removeRow(row.data());
    detailRows_.clear();
    refreshShown_ = nullptr;

    const ActionSpec action = action_.get();
    shownDetail_ = ActionKinds::of(action);
    QWidget* owner = kindPicker_->parentWidget();

    if (const auto* placement = action.as<ActionSpec::Window>()) {
        auto* picker = new QComboBox(owner);
        picker->setObjectName("action-position");
        for (const auto command : allWindowCommands) picker->addItem(text(displayName(command)));
        picker->setCurrentIndex(static_cast<int>(placement->command));
        QObject::connect(picker, &QComboBox::activated, this, [this](int index) {
            write(ActionSpec::window(allWindowCommands[static_cast<std::size_t>(index)]));
        });
        refreshShown_ = [this, picker] {
            const QSignalBlocker quiet(picker);
            const ActionSpec current = action_.get();
            if (const auto* shown = current.as<ActionSpec::Window>())
                picker->setCurrentIndex(static_cast<int>(shown->command));
        };
        addDetailRow(QStringLiteral("Position"), picker);
    } else if (action.as<ActionSpec::SendKeystroke>()) {
        auto current = [this]() -> std::optional<HotkeySpec> {
            const ActionSpec now = action_.get();
            if (const auto* shown = now.as<ActionSpec::SendKeystroke>()) return shown->keystroke;
            return std::nullopt;
        };
        // Emptying the field keeps the keystroke: a keystroke action always has one.
        Binding<std::optional<HotkeySpec>> keystroke{current, [this, current](const std::optional<HotkeySpec>& value) {
                                                         if (const auto kept = value ? value : current())
                                                             action_.set(ActionSpec::sendKeystroke(*kept));
                                                     }};
        auto* field = new HotkeyRecorderField(std::move(keystroke), HotkeyPurpose::keystroke,
                                              environment_.shell->recording, owner);
        field->setObjectName("action-keystroke");
        refreshShown_ = [field] { field->refresh(); };
        addDetailRow(QStringLiteral("Keystroke"), field);
    } else if (action.as<ActionSpec::LaunchOrActivate>()) {
        auto* name = new QLabel(owner);
        name->setObjectName("action-app-name");
        name->setTextFormat(Qt::PlainText);
        auto row = chooseRow(name, "action-choose-app", owner);
        refreshShown_ = [this, name] {
            const ActionSpec current = action_.get();
            const auto* shown = current.as<ActionSpec::LaunchOrActivate>();
            const std::string identifier = shown ? shown->bundleID : std::string();
            name->setText(appDisplayName(identifier));
            TextStyle::setSecondary(name, identifier.empty());
        };
        refreshShown_();
        QObject::connect(row.button, &QPushButton::clicked, this, [this] {
            if (!chooseApp) return;
            if (auto identifier = chooseApp(window()); identifier && !identifier->empty())
                write(ActionSpec::launchOrActivate(*identifier));
        });
        addDetailRow(QStringLiteral("Application"), row.row);
    } else if (const auto* url = action.as<ActionSpec::OpenURL>()) {
        auto* field = new QLineEdit(text(url->url.absoluteString()), owner);
        field->setObjectName("action-url");
        field->setPlaceholderText(text(urlPlaceholder));
        // The text stays as typed; the action keeps the last text that was a URL.
        QObject::connect(field, &QLineEdit::textEdited, this, [this](const QString& typed) {
            if (auto parsed = platform::URL::parse(typed.toStdString())) action_.set(ActionSpec::openURL(*parsed));
        });
        addDetailRow(QStringLiteral("URL"), field);
    } else if (action.as<ActionSpec::RevealFile>()) {
        auto* path = new HeadElidedLabel(owner);
        path->setObjectName("action-file-path");
        auto row = chooseRow(path, "action-choose-file", owner);
        refreshShown_ = [this, path] {
            const ActionSpec current = action_.get();
            const auto* shown = current.as<ActionSpec::RevealFile>();
            const bool chosen = shown && !shown->path.empty();
            path->setFullText(chosen ? QString::fromStdString(shown->path) : QStringLiteral("None chosen"));
            TextStyle::setSecondary(path, !chosen);
        };
        refreshShown_();
        QObject::connect(row.button, &QPushButton::clicked, this, [this] {
            if (!chooseFile) return;
            if (auto chosen = chooseFile(window()); chosen && !chosen->empty()) write(ActionSpec::revealFile(*chosen));
        });
        addDetailRow(QStringLiteral("File"), row.row);
    } else if (const auto* fans = action.as<ActionSpec::Fans>()) {
        auto* picker = new QComboBox(owner);
        picker->setObjectName("action-fans");
        for (const auto preset : fanPresetChoices) picker->addItem(text(displayName(preset)), static_cast<int>(preset));
        picker->insertSeparator(picker->count());
        picker->addItem(text(displayName(FanPreset::toggleBoost)), static_cast<int>(FanPreset::toggleBoost));
        auto* sentence = explanationLabel(fanExplanation(fans->preset), owner);
        refreshShown_ = [this, picker, sentence] {
            const ActionSpec current = action_.get();
            const auto* shown = current.as<ActionSpec::Fans>();
            if (!shown) return;
            const QSignalBlocker quiet(picker);
            picker->setCurrentIndex(picker->findData(static_cast<int>(shown->preset)));
            sentence->setText(fanExplanation(shown->preset));
        };
        refreshShown_();
        QObject::connect(picker, &QComboBox::activated, this, [this, picker](int index) {
            write(ActionSpec::fans(static_cast<FanPreset>(picker->itemData(index).toInt())));
        });
        addDetailRow(QStringLiteral("Fans"), picker);
        addDetailRow(sentence);
    } else {
        auto* sentence = explanationLabel(explanation(action), owner);
        refreshShown_ = [this, sentence] { sentence->setText(explanation(action_.get())); };
        addDetailRow(sentence);
    }
}

QString ActionEditor::explanation(const ActionSpec& action) {
    if (const auto* system = action.as<ActionSpec::System>()) return systemExplanation(system->command);
    if (const auto* pomodoro = action.as<ActionSpec::Pomodoro>()) return pomodoroExplanation(pomodoro->action);
    if (const auto* fans = action.as<ActionSpec::Fans>()) return fanExplanation(fans->preset);
    if (action.as<ActionSpec::ToggleAwake>()) return QStringLiteral("Turns Keep Awake on or off.");
    if (action.as<ActionSpec::ShowClipboardHistory>())
        return QStringLiteral("Opens Settings on the Clipboard tab, which lists your recent copies.");
    if (action.as<ActionSpec::ShowSelectionBar>())
        return text("Shows the selection bar next to whatever text is selected. Set it up in Settings › Selection.");
    if (action.as<ActionSpec::ShowNotepad>())
        return text(
            "Opens the notepad, ready to type. Press Esc to put it away — focus goes back to what you were doing.");
    return {};
}

QString ActionEditor::appDisplayName(const std::string& bundleIdentifier) {
    if (bundleIdentifier.empty()) return QStringLiteral("None chosen");
    // An application that is no longer installed keeps its identifier on show.
    if (auto app = platform::workspace()->installedApplication(bundleIdentifier); app && !app->name.empty())
        return QString::fromStdString(app->name);
    return QString::fromStdString(bundleIdentifier);
}

std::optional<std::string> ActionEditor::defaultAppChooser(QWidget* parent) {
    ApplicationPicker picker(parent);
    if (picker.exec() != QDialog::Accepted) return std::nullopt;
    return picker.chosen();
}

std::optional<std::string> ActionEditor::defaultFileChooser(QWidget* parent) {
    FileOrFolderPicker picker(parent);
    if (picker.exec() != QDialog::Accepted) return std::nullopt;
    return picker.chosen();
}

}  // namespace pellory
