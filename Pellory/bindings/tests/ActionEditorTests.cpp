#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/ActionSpec.h"
#include "CoreKit/bindings/Mapping.h"
#include "CoreKit/input/KeyCodes.h"
#include "FanKit/DaemonInstaller.h"
#include "FanKit/FanController.h"
#include "FanKit/FanMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/bindings/ActionEditor.h"
#include "Pellory/bindings/ActionKind.h"
#include "Pellory/bindings/BindingRows.h"
#include "Pellory/bindings/Pickers.h"
#include "Pellory/controls/HotkeyRecorderField.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/fans/SimTemperatureSensors.h"
#include "PlatformKit/foundation/UUID.h"
#include "PlatformKit/services/SystemService.h"

namespace pellory {
namespace {

using Kind = ActionKind;

TEST(ActionKindTests, EveryKindRoundTripsThroughItsNameAndItsDefault) {
    const std::vector<std::pair<std::string, std::string>> expected{
        {"window", "Move or resize window"},
        {"sendKeystroke", "Send keystroke"},
        {"launchApp", "Open app"},
        {"openURL", "Open URL"},
        {"revealFile", "Reveal file in File Manager"},
        {"toggleAwake", "Toggle keep awake"},
        {"fans", "Set fan speed"},
        {"openFinder", "Open File Manager"},
        {"closeWindow", "Close window"},
        {"quitApplication", "Quit application"},
        {"missionControl", "Show window overview"},
        {"copy", "Copy"},
        {"nextFullScreenApp", "Next desktop"},
        {"previousFullScreenApp", "Previous desktop"},
        {"pomodoroStartPause", "Start or pause Pomodoro"},
        {"pomodoroSkip", "Skip Pomodoro phase"},
        {"pomodoroReset", "Reset Pomodoro"},
        {"showClipboardHistory", "Show clipboard history"},
        {"showSelectionBar", "Show selection bar"},
        {"showNotepad", "Show notepad"},
    };
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto kind : ActionKinds::allCases()) {
        shown.emplace_back(ActionKinds::rawValue(kind), ActionKinds::displayName(kind));
        EXPECT_EQ(ActionKinds::fromRawValue(ActionKinds::rawValue(kind)), kind);
        EXPECT_EQ(ActionKinds::of(ActionKinds::defaultSpec(kind)), kind) << ActionKinds::rawValue(kind);
    }
    EXPECT_EQ(shown, expected);
    for (const char* other : {"", "Window", "launchOrActivate", "system", "window "})
        EXPECT_EQ(ActionKinds::fromRawValue(other), std::nullopt) << other;
}

TEST(ActionKindTests, EveryActionBelongsToOneKindAndDefaultsAreTheDocumentedOnes) {
    const auto url = *platform::URL::parse("https://example.org/a");
    const struct {
        ActionSpec action;
        Kind kind;
    } cases[] = {
        {ActionSpec::window(WindowCommand::maximize), Kind::window},
        {ActionSpec::sendKeystroke({8, Modifiers::shift}), Kind::sendKeystroke},
        {ActionSpec::launchOrActivate("org.example.Editor"), Kind::launchApp},
        {ActionSpec::openURL(url), Kind::openURL},
        {ActionSpec::revealFile("/tmp"), Kind::revealFile},
        {ActionSpec::toggleAwake(), Kind::toggleAwake},
        {ActionSpec::fans(FanPreset::max), Kind::fans},
        {ActionSpec::system(SystemCommand::openFinder), Kind::openFinder},
        {ActionSpec::system(SystemCommand::closeWindow), Kind::closeWindow},
        {ActionSpec::system(SystemCommand::quitApplication), Kind::quitApplication},
        {ActionSpec::system(SystemCommand::missionControl), Kind::missionControl},
        {ActionSpec::system(SystemCommand::copy), Kind::copy},
        {ActionSpec::system(SystemCommand::nextFullScreenApp), Kind::nextFullScreenApp},
        {ActionSpec::system(SystemCommand::previousFullScreenApp), Kind::previousFullScreenApp},
        {ActionSpec::pomodoro(PomodoroAction::startOrPause), Kind::pomodoroStartPause},
        {ActionSpec::pomodoro(PomodoroAction::skipPhase), Kind::pomodoroSkip},
        {ActionSpec::pomodoro(PomodoroAction::reset), Kind::pomodoroReset},
        {ActionSpec::showClipboardHistory(), Kind::showClipboardHistory},
        {ActionSpec::showSelectionBar(), Kind::showSelectionBar},
        {ActionSpec::showNotepad(), Kind::showNotepad},
    };
    for (const auto& c : cases) EXPECT_EQ(ActionKinds::of(c.action), c.kind) << c.action.displayString();

    EXPECT_EQ(ActionKinds::defaultSpec(Kind::window), ActionSpec::window(WindowCommand::leftHalf));
    EXPECT_EQ(ActionKinds::defaultSpec(Kind::sendKeystroke), ActionSpec::sendKeystroke({48, Modifiers::command}));
    EXPECT_EQ(ActionKinds::defaultSpec(Kind::launchApp), ActionSpec::launchOrActivate(""));
    EXPECT_EQ(ActionKinds::defaultSpec(Kind::revealFile), ActionSpec::revealFile(""));
    EXPECT_EQ(ActionKinds::defaultSpec(Kind::fans), ActionSpec::fans(FanPreset::toggleBoost));
    const auto openURL = ActionKinds::defaultSpec(Kind::openURL);
    const auto* defaultURL = openURL.as<ActionSpec::OpenURL>();
    ASSERT_NE(defaultURL, nullptr);
    EXPECT_TRUE(defaultURL->url.absoluteString().starts_with("https://"));
    // Whatever the default, the bindings file must be able to read it back.
    EXPECT_EQ(platform::URL::parse(defaultURL->url.absoluteString()), defaultURL->url);
}

class ActionEditorTest : public ::testing::Test, protected testing::ShellTestbed {
protected:
    ActionEditorTest() {
        coordinator = makeCoordinator();
        environment = environmentOf(coordinator);
        window.setLayout(new QVBoxLayout);
        auto* box = new QGroupBox(&window);
        section = new QFormLayout(box);
        window.layout()->addWidget(box);
    }
    ~ActionEditorTest() override {
        editor = nullptr;
        main.runUntilIdle();
    }

    ActionEditor* make(const ActionSpec& initial) {
        action = initial;
        editor = new ActionEditor(Binding<ActionSpec>::of(action), environment, section, &window);
        window.show();
        return editor;
    }
    template <class T = QWidget>
    T* find(const char* name) {
        auto* widget = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no widget named " << name;
        return widget;
    }
    QComboBox* kindPicker() { return find<QComboBox>("action-kind"); }
    // The user's choice in a picker, as the picker reports it.
    static void pick(QComboBox* picker, const QString& title) {
        const int index = picker->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
        // New rows in a shown window are shown from the event loop.
        QApplication::processEvents();
    }
    static std::vector<QString> items(const QComboBox* picker) {
        std::vector<QString> titles;
        for (int i = 0; i < picker->count(); ++i)
            titles.push_back(picker->itemData(i, Qt::AccessibleDescriptionRole).toString() == "separator"
                                 ? QStringLiteral("—")
                                 : picker->itemText(i));
        return titles;
    }
    static bool isSecondary(const QWidget* widget) { return widget->property("pellorySecondaryText").toBool(); }

    std::shared_ptr<AppCoordinator> coordinator;
    ViewEnvironment environment;
    ActionSpec action;  // outlives the rows bound to it
    QWidget window;
    QFormLayout* section = nullptr;
    ActionEditor* editor = nullptr;
};

TEST_F(ActionEditorTest, ThePickerListsTheKindsInThreeGroupsAndStartsAtTheActionsKind) {
    make(ActionSpec::pomodoro(PomodoroAction::skipPhase));
    std::vector<QString> expected;
    for (const auto kind : ActionKinds::allCases()) {
        if (kind == Kind::missionControl) continue;  // does nothing here, so never offered anew
        expected.push_back(TextStyle::text(ActionKinds::displayName(kind)));
        if (kind == Kind::fans || kind == Kind::previousFullScreenApp) expected.push_back(QStringLiteral("—"));
    }
    EXPECT_EQ(items(kindPicker()), expected);
    EXPECT_EQ(kindPicker()->currentText(), "Skip Pomodoro phase");
    EXPECT_EQ(editor->kind(), Kind::pomodoroSkip);
    EXPECT_EQ(find<QLabel>("action-explanation")->text(),
              "Ends the current phase early. A skipped focus session is not counted.");
}

// A machine whose hardware monitors show no fan: setting the fans is offered only to an action
// that already sets them.
TEST_F(ActionEditorTest, SettingTheFansIsLeftOutOnceTheReadingFindsNoFanUnlessItIsTheActionsKind) {
    auto smc = std::make_shared<platform::SimSMC>();
    smc->setFans({});
    AppCoordinator::Environment made{std::make_shared<platform::Defaults>(defaultsDomain), diagnostics, shell.toast,
                                     mappingsFile, "6.1"};
    made.fanTransport = [smc] { return smc; };
    made.dieSensors = std::make_shared<platform::SimTemperatureSensors>();
    made.makeFanControl = [](const FanMonitor::TransportFactory& transport, DiagnosticLog& log) {
        return FanController::make(
            std::make_shared<DaemonInstaller>(std::make_shared<platform::SimSystemService>()), std::nullopt,
            [transport] { return FanController::readHasFans(transport); },
            [transport] { return FanController::readManualFans(transport); }, {}, FanController::Options{.log = &log});
    };
    coordinator = AppCoordinator::create(std::move(made));
    environment = environmentOf(coordinator);
    const auto settleFans = [this] {
        for (int i = 0; i < 3; ++i) {
            FanMonitor::sampleQueue()->waitUntilIdle();
            main.runUntilIdle();
        }
    };

    make(ActionSpec::toggleAwake());
    EXPECT_GE(kindPicker()->findText("Set fan speed"), 0) << "not known before the fans are read";
    settleFans();
    ASSERT_TRUE(coordinator->fans()->hasRead()) << "the editor asks for the reading itself";
    EXPECT_EQ(kindPicker()->findText("Set fan speed"), -1);
    EXPECT_EQ(kindPicker()->currentText(), "Toggle keep awake");
    EXPECT_EQ(kindPicker()->count(), static_cast<int>(ActionKinds::offered(ActionKind::toggleAwake).size()) + 1)
        << "both separators stay, one kind fewer";

    QWidget other;
    ActionSpec stored = ActionSpec::fans(FanPreset::max);
    new ActionEditor(Binding<ActionSpec>::of(stored), environment, new QFormLayout(&other), &other);
    const auto* picker = other.findChild<QComboBox*>(QStringLiteral("action-kind"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->currentText(), "Set fan speed");
    EXPECT_EQ(stored, ActionSpec::fans(FanPreset::max));
}

TEST_F(ActionEditorTest, ChoosingAKindKeepsTheParametersOnlyWhenTheKindIsTheSame) {
    const auto keystroke = ActionSpec::sendKeystroke({8, Modifiers{Modifiers::shift, Modifiers::control}});
    const struct {
        ActionSpec start;
        const char* chosen;
        ActionSpec expected;
    } cases[] = {
        {ActionSpec::window(WindowCommand::maximize), "Move or resize window",
         ActionSpec::window(WindowCommand::maximize)},
        {ActionSpec::window(WindowCommand::maximize), "Send keystroke",
         ActionSpec::sendKeystroke({48, Modifiers::command})},
        {keystroke, "Send keystroke", keystroke},
        {ActionSpec::fans(FanPreset::max), "Set fan speed", ActionSpec::fans(FanPreset::max)},
        {ActionSpec::launchOrActivate("org.example.Editor"), "Open app",
         ActionSpec::launchOrActivate("org.example.Editor")},
        {ActionSpec::launchOrActivate("org.example.Editor"), "Reveal file in File Manager", ActionSpec::revealFile("")},
        {ActionSpec::system(SystemCommand::copy), "Close window", ActionSpec::system(SystemCommand::closeWindow)},
        {ActionSpec::system(SystemCommand::copy), "Reset Pomodoro", ActionSpec::pomodoro(PomodoroAction::reset)},
        {ActionSpec::showNotepad(), "Set fan speed", ActionSpec::fans(FanPreset::toggleBoost)},
    };
    for (const auto& c : cases) {
        delete editor;  // and the previous case's rows
        while (section->rowCount() > 0) section->removeRow(0);
        make(c.start);
        pick(kindPicker(), QString::fromUtf8(c.chosen));
        EXPECT_EQ(action, c.expected) << c.start.displayString() << " → " << c.chosen;
        EXPECT_EQ(editor->kind(), ActionKinds::of(c.expected));
    }
}

TEST_F(ActionEditorTest, ThePositionPickerListsEveryWindowCommandAndWritesTheChoice) {
    make(ActionSpec::window(WindowCommand::center));
    auto* position = find<QComboBox>("action-position");
    ASSERT_EQ(position->count(), static_cast<int>(allWindowCommands.size()));
    EXPECT_EQ(position->currentText(), TextStyle::text(displayName(WindowCommand::center)));
    pick(position, TextStyle::text(displayName(WindowCommand::maximize)));
    EXPECT_EQ(action, ActionSpec::window(WindowCommand::maximize));
}

TEST_F(ActionEditorTest, ChoosingSendKeystrokeShowsCommandTabAndEmptyingTheFieldKeepsIt) {
    make(ActionSpec::showNotepad());
    pick(kindPicker(), "Send keystroke");
    const HotkeySpec commandTab{48, Modifiers::command};
    ASSERT_EQ(action, ActionSpec::sendKeystroke(commandTab));
    auto* field = find<HotkeyRecorderField>("action-keystroke");
    auto* button = field->findChild<QPushButton*>("recordButton");
    const QString commandTabTitle = TextStyle::text(commandTab.displayString());
    EXPECT_EQ(button->text(), commandTabTitle);
    EXPECT_EQ(field->recorder().purpose(), HotkeyPurpose::keystroke);

    QTest::mouseClick(field->findChild<QPushButton*>("clearButton"), Qt::LeftButton);
    EXPECT_EQ(action, ActionSpec::sendKeystroke(commandTab));
    EXPECT_EQ(button->text(), commandTabTitle);

    // A keystroke may be a bare key, which a trigger may not.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(field->recorder().isRecording());
    QTest::keyClick(window.windowHandle(), Qt::Key_K);
    EXPECT_FALSE(field->recorder().isRecording());
    EXPECT_EQ(action, ActionSpec::sendKeystroke({40, Modifiers{}}));
    EXPECT_EQ(button->text(), "K");
}

TEST_F(ActionEditorTest, TheURLFollowsEveryEditThatParsesAndKeepsTheLastOneOtherwise) {
    make(ActionSpec::toggleAwake());
    pick(kindPicker(), "Open URL");
    auto* field = find<QLineEdit>("action-url");
    EXPECT_EQ(field->text().toStdString(), action.as<ActionSpec::OpenURL>()->url.absoluteString());
    EXPECT_TRUE(field->placeholderText().startsWith("https://"));

    field->selectAll();
    QTest::keyClicks(field, "https://pellory.example/docs");
    EXPECT_EQ(action, ActionSpec::openURL(*platform::URL::parse("https://pellory.example/docs")));
    QTest::keyClicks(field, " and more");
    EXPECT_EQ(field->text(), "https://pellory.example/docs and more");
    EXPECT_EQ(action, ActionSpec::openURL(*platform::URL::parse("https://pellory.example/docs")));
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_EQ(action, ActionSpec::openURL(*platform::URL::parse("https://pellory.example/docs")));
}

TEST_F(ActionEditorTest, AnAppShowsItsInstalledNameElseItsIdentifier) {
    sim.world().installApp("org.example.Editor", "Example Editor",
                           platform::URL::fileURL("/usr/share/applications/org.example.Editor.desktop"));
    EXPECT_EQ(ActionEditor::appDisplayName(""), "None chosen");
    EXPECT_EQ(ActionEditor::appDisplayName("org.example.Editor"), "Example Editor");
    EXPECT_EQ(ActionEditor::appDisplayName("org.example.Gone"), "org.example.Gone");

    make(ActionSpec::showNotepad());
    std::optional<std::string> answer;
    int asked = 0;
    editor->chooseApp = [&](QWidget*) {
        ++asked;
        return answer;
    };
    pick(kindPicker(), "Open app");
    auto* name = find<QLabel>("action-app-name");
    EXPECT_EQ(name->text(), "None chosen");
    EXPECT_TRUE(isSecondary(name));

    auto* choose = find<QPushButton>("action-choose-app");
    QTest::mouseClick(choose, Qt::LeftButton);  // cancelled
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(action, ActionSpec::launchOrActivate(""));

    answer = "org.example.Editor";
    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_EQ(action, ActionSpec::launchOrActivate("org.example.Editor"));
    EXPECT_EQ(name->text(), "Example Editor");
    EXPECT_FALSE(isSecondary(name));
}

TEST_F(ActionEditorTest, AChosenFileOrFolderIsShownWithItsEndInView) {
    make(ActionSpec::revealFile(""));
    auto* path = find<QLabel>("action-file-path");
    EXPECT_EQ(path->property("fullText").toString(), "None chosen");
    EXPECT_TRUE(isSecondary(path));

    const std::string chosen = "/home/someone/a/long/way/down/through/many/folders/to/the/report-final.pdf";
    editor->chooseFile = [&](QWidget*) { return std::optional<std::string>(chosen); };
    QTest::mouseClick(find<QPushButton>("action-choose-file"), Qt::LeftButton);
    EXPECT_EQ(action, ActionSpec::revealFile(chosen));
    EXPECT_EQ(path->property("fullText").toString().toStdString(), chosen);
    EXPECT_FALSE(isSecondary(path));
    path->resize(120, path->height());
    EXPECT_TRUE(path->text().endsWith("report-final.pdf")) << path->text().toStdString();
    EXPECT_TRUE(path->text().startsWith(QChar(0x2026))) << path->text().toStdString();

    editor->chooseFile = [](QWidget*) { return std::optional<std::string>(); };
    QTest::mouseClick(find<QPushButton>("action-choose-file"), Qt::LeftButton);
    EXPECT_EQ(action, ActionSpec::revealFile(chosen));
}

TEST_F(ActionEditorTest, TheFanPickerPutsTheToggleAfterADividerAndExplainsTheChoice) {
    make(ActionSpec::window(WindowCommand::leftHalf));
    pick(kindPicker(), "Set fan speed");
    auto* fans = find<QComboBox>("action-fans");
    EXPECT_EQ(items(fans), (std::vector<QString>{"Fans on Auto (system)", "Fans at Boost 25%", "Fans at Boost 50%",
                                                 "Fans at Max", "—", "Toggle fan boost"}));
    EXPECT_EQ(fans->currentText(), "Toggle fan boost");
    auto* explanation = find<QLabel>("action-explanation");
    EXPECT_TRUE(explanation->text().startsWith("From Auto, goes to the Boost step"));
    pick(fans, "Fans at Max");
    EXPECT_EQ(action, ActionSpec::fans(FanPreset::max));
    EXPECT_EQ(explanation->text(), "Runs every fan at its maximum until you choose Auto.");
}

TEST_F(ActionEditorTest, AStoredActionThatDoesNothingHereKeepsItsKindMarkedUnavailable) {
    make(ActionSpec::system(SystemCommand::missionControl));
    EXPECT_EQ(editor->kind(), Kind::missionControl);
    EXPECT_EQ(kindPicker()->currentText(), "Show window overview (unavailable)");
    EXPECT_EQ(kindPicker()->itemData(kindPicker()->currentIndex(), Qt::ToolTipRole).toString(),
              "Linux desktops give other programs no common way to open their window overview.");
    EXPECT_EQ(ActionKinds::offered(Kind::missionControl).size(), ActionKinds::allCases().size());
    EXPECT_EQ(ActionKinds::offered(Kind::copy).size(), ActionKinds::allCases().size() - 1);
}

// Where the desktop lets nothing type, the actions that type are listed unavailable with its reason,
// not offered for a new action, and a binding's row says why it does nothing.
TEST_F(ActionEditorTest, ActionsThatTypeAreUnavailableWithTheReasonWhereNothingCanType) {
    sim.events().setCanPostEvents(false);
    const std::string why = "Pellory cannot type keystrokes on this desktop.";
    make(ActionSpec::system(SystemCommand::copy));
    EXPECT_EQ(kindPicker()->currentText(), "Copy (unavailable)");
    EXPECT_EQ(kindPicker()->itemData(kindPicker()->currentIndex(), Qt::ToolTipRole).toString(),
              QString::fromStdString(why));
    for (const auto kind : {Kind::copy, Kind::closeWindow, Kind::sendKeystroke})
        EXPECT_EQ(ActionKinds::unavailableReason(kind), why);
    EXPECT_EQ(ActionKinds::unavailableReason(Kind::window), std::nullopt);
    EXPECT_EQ(ActionKinds::offered(Kind::window).size(), ActionKinds::allCases().size() - 4);
    const Mapping copy{platform::UUID::random(),
                       "Copy",
                       Trigger(HotkeySpec{8, Modifiers{Modifiers::control}}),
                       ActionSpec::system(SystemCommand::copy),
                       true,
                       std::nullopt};
    EXPECT_EQ(BindingRowText::unavailableWarning(copy), "This action cannot run here: " + why);
    sim.events().setCanPostEvents(true);
    EXPECT_EQ(BindingRowText::unavailableWarning(copy), std::nullopt);
}

TEST(ActionEditorExplanations, EveryCommandWithoutParametersIsExplained) {
    for (const auto kind : ActionKinds::allCases()) {
        const auto action = ActionKinds::defaultSpec(kind);
        const bool hasRows = kind == Kind::window || kind == Kind::sendKeystroke || kind == Kind::launchApp ||
                             kind == Kind::openURL || kind == Kind::revealFile;
        EXPECT_EQ(ActionEditor::explanation(action).isEmpty(), hasRows) << ActionKinds::rawValue(kind);
    }
    // Each says what it does on Linux, not the keys of a Mac.
    const std::pair<SystemCommand, QString> commands[] = {
        {SystemCommand::quitApplication,
         "Quits the frontmost app by asking each of its windows to close, so it can save first or refuse. Pellory "
         "itself is never quit this way."},
        {SystemCommand::copy,
         "Sends Ctrl+C to the frontmost app, or Ctrl+Shift+C to a terminal, where Ctrl+C would interrupt the program "
         "running in it. xterm, rxvt and st have no such key: nothing is sent to them."},
        {SystemCommand::closeWindow,
         "Sends Ctrl+W to the frontmost app, or Ctrl+Shift+W to a terminal, where Ctrl+W would reach the program "
         "running in it. xterm, rxvt and st have no such key: nothing is sent to them."},
        {SystemCommand::nextFullScreenApp, "Moves to the next desktop (workspace); after the last comes the first."},
    };
    for (const auto& [command, text] : commands)
        EXPECT_EQ(ActionEditor::explanation(ActionSpec::system(command)), text) << name(command);
    EXPECT_EQ(ActionEditor::explanation(ActionSpec::toggleAwake()), "Turns Keep Awake on or off.");
}

TEST_F(ActionEditorTest, TheApplicationPickerListsTheInstalledApplicationsByName) {
    const auto location = platform::URL::fileURL("/usr/share/applications/x.desktop");
    sim.world().installApp("org.example.Zebra", "Zebra Paint", location);
    sim.world().installApp("org.example.Atlas", "Atlas", location);
    ApplicationPicker picker(nullptr);
    auto* list = picker.findChild<QListWidget*>("applications");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Atlas");
    EXPECT_EQ(list->item(1)->text(), "Zebra Paint");
    auto* choose = picker.findChild<QPushButton*>("choose");
    EXPECT_FALSE(choose->isEnabled());
    EXPECT_EQ(picker.chosen(), std::nullopt);

    list->setCurrentRow(1);
    EXPECT_TRUE(choose->isEnabled());
    EXPECT_EQ(picker.chosen(), "org.example.Zebra");
    testing::settle(&picker);
    EXPECT_EQ(testing::clippedTexts(&picker), std::vector<std::string>{});
    testing::saveScreenshot(&picker, "application-picker");
}

TEST_F(ActionEditorTest, TheFilePickerTakesAFileOrAFolder) {
    const auto folder = home.path() / "Reports";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "q3.txt") << "figures";
    for (const auto& path : {folder, folder / "q3.txt"}) {
        FileOrFolderPicker picker(nullptr);
        picker.setDirectory(QString::fromStdString(home.path().string()));
        picker.selectFile(QString::fromStdString(path.string()));
        picker.accept();
        EXPECT_EQ(picker.result(), QDialog::Accepted) << path;
        EXPECT_EQ(picker.chosen(), path.string());
    }
}

}  // namespace
}  // namespace pellory
