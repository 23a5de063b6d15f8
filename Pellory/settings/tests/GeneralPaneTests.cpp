#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CoreKit/settings/MenuBarLayout.h"
#include "CoreKit/system/PermissionsMonitor.h"
#include "FanKit/DaemonInstaller.h"
#include "FanKit/FanController.h"
#include "FanKit/FanMonitor.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/backup/BackupExportSheet.h"
#include "Pellory/backup/BackupSection.h"
#include "Pellory/settings/GeneralModel.h"
#include "Pellory/settings/GeneralPane.h"
#include "Pellory/settings/MenuBarLayoutEditor.h"
#include "Pellory/settings/PermissionRow.h"
#include "Pellory/settings/StartupSection.h"
#include "Pellory/settings/tests/SettingsFixture.h"
#include "Pellory/testing/ViewInspection.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/fans/SimTemperatureSensors.h"
#include "PlatformKit/services/SystemService.h"
#include "PlatformKit/testing/ManualWork.h"

using namespace pellory;
using Readout = MenuBarReadout;
using platform::SimSMC;

namespace {

class GeneralPaneTest : public settingstests::SettingsTest {
protected:
    std::unique_ptr<GeneralPane> makePane() { return std::make_unique<GeneralPane>(environment); }
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString text(const QWidget* root, const char* name) { return find<QLabel>(root, name)->text(); }
    std::vector<std::string> sections(const QWidget* root) {
        std::vector<std::string> titles;
        for (auto* box : root->findChildren<QGroupBox*>()) titles.push_back(box->title().toStdString());
        return titles;
    }
    AppSettings& settings() { return *environment.settings; }

    // Replaces the fixture's coordinator by one over these sim fans; none builds it without fans.
    void launchWithFans(std::optional<std::vector<SimSMC::Fan>> fans) {
        smc = std::make_shared<SimSMC>();
        if (fans) smc->setFans(*fans);
        sensors->set({"die0", "Package"}, 58);
        environment = {};
        coordinator.reset();
        AppCoordinator::Environment made{defaults, diagnostics, shell.toast, mappingsFile, "6.1"};
        if (fans) {
            made.fanTransport = [smc = smc] { return smc; };
            made.dieSensors = sensors;
            // A copy without the helper: only the readings matter here.
            made.makeFanControl = [](const FanMonitor::TransportFactory& transport, DiagnosticLog& log) {
                return FanController::make(
                    std::make_shared<DaemonInstaller>(std::make_shared<platform::SimSystemService>()), std::nullopt,
                    [transport] { return FanController::readHasFans(transport); },
                    [transport] { return FanController::readManualFans(transport); }, {},
                    FanController::Options{.log = &log});
            };
        }
        coordinator = AppCoordinator::create(std::move(made));
        environment = environmentOf(coordinator);
    }
    // Runs the fan monitor's sample, off the main thread and back, to its end.
    void settleFans() {
        for (int i = 0; i < 3; ++i) {
            FanMonitor::sampleQueue()->waitUntilIdle();
            platform::GlobalQueue::shared(platform::Qos::utility).waitUntilIdle();
            main.runUntilIdle();
        }
    }
    // The options offered now: replaced ones were hidden and linger until Qt's loop deletes them.
    std::vector<QRadioButton*> offered(const QWidget* root) {
        std::vector<QRadioButton*> shown;
        for (auto* option : find<QWidget>(root, "readout-picker")->findChildren<QRadioButton*>())
            if (!(option->isHidden() && option->testAttribute(Qt::WA_WState_ExplicitShowHide))) shown.push_back(option);
        return shown;
    }
    std::vector<std::string> readoutOptions(const QWidget* root) {
        std::vector<std::string> shown;
        for (auto* option : offered(root)) shown.push_back(option->text().toStdString());
        return shown;
    }
    QRadioButton* readoutOption(const QWidget* root, Readout readout) {
        for (auto* option : offered(root))
            if (option->objectName().toStdString() == "readout-" + std::string(rawValue(readout))) return option;
        return nullptr;
    }

    std::shared_ptr<SimSMC> smc;
    std::shared_ptr<platform::SimTemperatureSensors> sensors = std::make_shared<platform::SimTemperatureSensors>();
};

TEST(GeneralCategories, RawValuesTitlesAndParsing) {
    std::vector<std::pair<std::string, std::string>> shown;
    for (auto category : allGeneralCategories) {
        shown.emplace_back(rawValue(category), title(category));
        EXPECT_EQ(generalCategoryNamed(rawValue(category)), category);
    }
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                         {"appearance", "Appearance"}, {"behaviour", "Behaviour"}, {"system", "System"}}));
    for (auto other : {"", "Appearance", "behavior", "system "}) EXPECT_EQ(generalCategoryNamed(other), std::nullopt);
}

TEST(ReadoutChoices, FanSpeedIsOfferedOnAFanlessMachineOnlyWhileItIsTheStoredChoice) {
    struct Case {
        Readout stored;
        bool fanless;
        std::vector<Readout> choices;
        std::string caption;
    };
    const std::string everyFive = "Read every five seconds for as long as it is shown, with the menu open or not.";
    const std::vector<Readout> all{Readout::off, Readout::fanSpeed, Readout::chipTemperature};
    const std::vector<Readout> noFan{Readout::off, Readout::chipTemperature};
    for (const auto& c : std::vector<Case>{
             {Readout::off, false, all,
              "A live figure next to the icon: the fastest fan, or the hottest part of the chip."},
             {Readout::off, true, noFan, "A live chip temperature next to the icon."},
             {Readout::fanSpeed, false, all, "The fastest fan, in thousands of RPM. " + everyFive},
             {Readout::fanSpeed, true, all,
              "This computer shows no fans, so the chip temperature is shown instead. " + everyFive},
             {Readout::chipTemperature, false, all, "The hottest of the chip's die sensors. " + everyFive},
             {Readout::chipTemperature, true, noFan, "The hottest of the chip's die sensors. " + everyFive},
         }) {
        EXPECT_EQ(readoutChoices(c.stored, {c.fanless}), c.choices) << rawValue(c.stored) << c.fanless;
        EXPECT_EQ(readoutCaption(c.stored, {c.fanless}), c.caption) << rawValue(c.stored) << c.fanless;
    }
}

TEST(ReadoutChoices, TheChipTemperatureIsOfferedWithoutASensorOnlyWhileItIsTheStoredChoice) {
    struct Case {
        Readout stored;
        ReadoutHardware hardware;
        std::vector<Readout> choices;
        std::string caption;
    };
    const std::string everyFive = "Read every five seconds for as long as it is shown, with the menu open or not.";
    for (const auto& c : std::vector<Case>{
             {Readout::off,
              {false, true},
              {Readout::off, Readout::fanSpeed},
              "A live figure next to the icon: the fastest fan."},
             {Readout::off,
              {true, true},
              {Readout::off},
              "No fans or temperature sensors were found in the kernel's hardware monitors, so there is no figure "
              "to show next to the icon."},
             {Readout::chipTemperature,
              {false, true},
              {Readout::off, Readout::fanSpeed, Readout::chipTemperature},
              "The hottest of the chip's die sensors. " + everyFive},
             {Readout::fanSpeed,
              {true, true},
              {Readout::off, Readout::fanSpeed},
              "This computer shows no fans, so the chip temperature is shown instead. " + everyFive},
         }) {
        SCOPED_TRACE(std::string(rawValue(c.stored)) + (c.hardware.fanless ? " fanless" : ""));
        EXPECT_EQ(readoutChoices(c.stored, c.hardware), c.choices);
        EXPECT_EQ(readoutCaption(c.stored, c.hardware), c.caption);
    }
}

TEST_F(GeneralPaneTest, WithoutATemperatureSensorTheOpenPaneDropsTheChipReadoutOnceRead) {
    launchWithFans(std::vector{SimSMC::Fan{}});
    sensors->remove("die0");
    auto pane = makePane();
    EXPECT_EQ(readoutOptions(pane.get()), (std::vector<std::string>{"Nothing", "Fan speed", "Chip temperature"}))
        << "before the first reading the machine counts as having a sensor";
    coordinator->fans()->refresh();
    settleFans();
    EXPECT_EQ(readoutOptions(pane.get()), (std::vector<std::string>{"Nothing", "Fan speed"}));

    settings().setMenuBarReadout(Readout::chipTemperature);
    EXPECT_EQ(readoutOptions(pane.get()), (std::vector<std::string>{"Nothing", "Fan speed", "Chip temperature"}))
        << "a stored choice stays listed";
    EXPECT_EQ(settings().menuBarReadout(), Readout::chipTemperature);
}

TEST_F(GeneralPaneTest, TheReadoutChoicesFollowWhatTheCoordinatorsFanMonitorHasRead) {
    const std::string everyFive = "Read every five seconds for as long as it is shown, with the menu open or not.";
    const std::string withFans = "A live figure next to the icon: the fastest fan, or the hottest part of the chip.";
    const std::string noFansShown =
        "This computer shows no fans, so the chip temperature is shown instead. " + everyFive;
    const std::vector<Readout> all{Readout::off, Readout::fanSpeed, Readout::chipTemperature};
    const std::vector<Readout> noFan{Readout::off, Readout::chipTemperature};
    const struct {
        const char* name;
        std::optional<std::vector<SimSMC::Fan>> fans;  // none: a program built without fans
        bool read;
        bool failing;  // every call fails, or with no controller: opening fails
        Readout stored;
        std::vector<Readout> choices;
        std::string caption;
    } cases[] = {
        {"no fan channel", std::nullopt, false, false, Readout::off, all, withFans},
        {"two fans, not read yet", std::vector{SimSMC::Fan{}, SimSMC::Fan{}}, false, false, Readout::off, all,
         withFans},
        {"two fans", std::vector{SimSMC::Fan{}, SimSMC::Fan{}}, true, false, Readout::off, all, withFans},
        {"fanless, not read yet", std::vector<SimSMC::Fan>{}, false, false, Readout::off, all, withFans},
        {"fanless", std::vector<SimSMC::Fan>{}, true, false, Readout::off, noFan,
         "A live chip temperature next to the icon."},
        {"fanless, fan speed stored", std::vector<SimSMC::Fan>{}, true, false, Readout::fanSpeed, all, noFansShown},
        {"fanless, chip stored", std::vector<SimSMC::Fan>{}, true, false, Readout::chipTemperature, noFan,
         "The hottest of the chip's die sensors. " + everyFive},
        {"fans that cannot be read", std::vector{SimSMC::Fan{}}, true, true, Readout::off, all, withFans},
        {"no fan controller", std::vector<SimSMC::Fan>{}, true, true, Readout::off, noFan,
         "A live chip temperature next to the icon."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launchWithFans(c.fans);
        if (c.failing && c.fans->empty())
            smc->failOpen(platform::SMCOpenFailure{.serviceUnavailable = true});
        else if (c.failing)
            smc->failCalls(platform::smcReturnIOError);
        settings().setMenuBarReadout(c.stored);
        if (c.read) {
            coordinator->fans()->refresh();
            settleFans();
            ASSERT_TRUE(coordinator->fans()->hasRead());
        }
        const auto state = appearanceState(settings(), coordinator->fans().get());
        EXPECT_EQ(state.readout, c.stored);
        EXPECT_EQ(state.readoutChoices, c.choices);
        EXPECT_EQ(state.readoutCaption, c.caption);
    }
}

TEST_F(GeneralPaneTest, OnAFanlessMachineTheReadoutPickerSettlesOnceShownAndDropsFanSpeedWhenLeft) {
    launchWithFans(std::vector<SimSMC::Fan>{});
    settings().setMenuBarReadout(Readout::fanSpeed);
    auto pane = makePane();
    // Before the first reading the machine counts as having fans.
    EXPECT_EQ(readoutOptions(pane.get()), (std::vector<std::string>{"Nothing", "Fan speed", "Chip temperature"}));
    EXPECT_EQ(text(pane.get(), "readout-caption").toStdString(), readoutCaption(Readout::fanSpeed, {false}));
    EXPECT_FALSE(coordinator->fans()->hasRead()) << "nothing is read before the pane shows";

    pane->resize(560, 900);
    pane->show();
    settleFans();
    ASSERT_TRUE(coordinator->fans()->hasRead()) << "showing the picker asks for the first reading";
    EXPECT_EQ(readoutOptions(pane.get()), (std::vector<std::string>{"Nothing", "Fan speed", "Chip temperature"}))
        << "the stored choice stays listed";
    EXPECT_TRUE(readoutOption(pane.get(), Readout::fanSpeed)->isChecked());
    EXPECT_EQ(text(pane.get(), "readout-caption").toStdString(), readoutCaption(Readout::fanSpeed, {true}));
    pellory::testing::saveScreenshot(pane.get(), "general-readout-fanless");

    // Below the fold of the shown pane, so pressed directly rather than at a point on the screen.
    readoutOption(pane.get(), Readout::chipTemperature)->click();
    EXPECT_EQ(settings().menuBarReadout(), Readout::chipTemperature);
    EXPECT_EQ(readoutOptions(pane.get()), (std::vector<std::string>{"Nothing", "Chip temperature"}));
    EXPECT_TRUE(readoutOption(pane.get(), Readout::chipTemperature)->isChecked());
    EXPECT_EQ(text(pane.get(), "readout-caption").toStdString(), readoutCaption(Readout::chipTemperature, {true}));

    // Once read, showing the pane again asks for no reading of its own.
    const int reads = smc->calls(platform::smcblock::readKey);
    pane->hide();
    pane->show();
    settleFans();
    EXPECT_EQ(smc->calls(platform::smcblock::readKey), reads);
}

TEST_F(GeneralPaneTest, AnOpenPaneFollowsTheFanMonitorWhenItsReadingArrives) {
    launchWithFans(std::vector<SimSMC::Fan>{});
    auto pane = makePane();
    EXPECT_EQ(readoutOptions(pane.get()), (std::vector<std::string>{"Nothing", "Fan speed", "Chip temperature"}));
    coordinator->fans()->refresh();
    settleFans();
    EXPECT_EQ(readoutOptions(pane.get()), (std::vector<std::string>{"Nothing", "Chip temperature"}));
    EXPECT_TRUE(readoutOption(pane.get(), Readout::off)->isChecked());
    EXPECT_EQ(text(pane.get(), "readout-caption").toStdString(), "A live chip temperature next to the icon.");
}

TEST(StartupTexts, TheDetailFollowsTheReadoutBesideTheIcon) {
    const std::string start =
        "Pellory stays resident to watch for shortcuts and gestures — that is what makes them work in every app. ";
    const std::string end =
        " It holds no inhibitor lock that would keep this computer awake unless you turn Keep Awake on yourself.";
    const std::string idle =
        "While idle it wakes only when the clipboard changes and, when you open the menu, to "
        "read memory, disk and the fans.";
    const std::string figure =
        "While idle it wakes when the clipboard changes, every five seconds to read the fans "
        "and chip temperature for the figure beside the icon, and, when you open the menu, to "
        "read memory and disk.";
    EXPECT_EQ(startupDetail(Readout::off), start + idle + end);
    EXPECT_EQ(startupDetail(Readout::fanSpeed), start + figure + end);
    EXPECT_EQ(startupDetail(Readout::chipTemperature), start + figure + end);
}

TEST_F(GeneralPaneTest, ANewPaneStartsAtAppearanceAndRefreshesThePermissionsWhenShownAndOnEachNewCategory) {
    sim.permissions().setAccessibilityTrusted(false);
    ASSERT_EQ(environment.permissions->accessibility(), PermissionState::granted);
    auto pane = makePane();
    EXPECT_EQ(pane->category(), GeneralCategory::appearance);
    EXPECT_EQ(sections(pane->content()), (std::vector<std::string>{"Theme", "Tray", "Menu Items", "Notepad"}));
    readPermissions();
    EXPECT_EQ(environment.permissions->accessibility(), PermissionState::granted) << "nothing before it shows";
    pane->show();
    readPermissions();
    EXPECT_EQ(environment.permissions->accessibility(), PermissionState::denied);

    sim.permissions().setAccessibilityTrusted(true);
    click(find<QAbstractButton>(pane.get(), "general-category-appearance"));
    readPermissions();
    EXPECT_EQ(environment.permissions->accessibility(), PermissionState::denied) << "the shown segment changes nothing";

    click(find<QAbstractButton>(pane.get(), "general-category-system"));
    readPermissions();
    EXPECT_EQ(pane->category(), GeneralCategory::system);
    EXPECT_EQ(environment.permissions->accessibility(), PermissionState::granted);
    EXPECT_EQ(sections(pane->content()), (std::vector<std::string>{"Startup", "Backup", "Permissions", "Diagnostics",
                                                                   "Activity Log", "Updates", "Build"}));

    click(find<QAbstractButton>(pane.get(), "general-category-behaviour"));
    EXPECT_EQ(sections(pane->content()), (std::vector<std::string>{"Confirmations", "Window Snapping"}));
    EXPECT_EQ(makePane()->category(), GeneralCategory::appearance);
}

// A category's first section comes with its form, each other one a turn after in its place, so no
// turn lays out the whole category.
TEST_F(GeneralPaneTest, TheSystemSectionsComeOneATurnInTheirPlaces) {
    auto pane = makePane();
    pane->resize(560, 900);
    pane->show();
    main.runUntilIdle();
    pane->setCategory(GeneralCategory::system);
    const auto placed = [&] {
        std::vector<std::string> names;
        auto* column = pane->content()->layout();
        for (int i = 0; i < column->count(); ++i)
            if (QWidget* widget = column->itemAt(i)->widget()) names.push_back(widget->objectName().toStdString());
        return names;
    };
    EXPECT_EQ(placed(), std::vector<std::string>{"section-startup"});
    std::size_t turns = 0;
    for (auto before = placed().size(); platform::mainQueue().drain() > 0; before = placed().size()) {
        ++turns;
        EXPECT_LE(placed().size(), before + 1) << "on turn " << turns;
    }
    EXPECT_GE(turns, 3u);
    main.runUntilIdle();
    EXPECT_EQ(sections(pane->content()), (std::vector<std::string>{"Startup", "Backup", "Permissions", "Diagnostics",
                                                                   "Activity Log", "Updates", "Build"}));
    const auto names = placed();
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end() - 1),
              (std::vector<std::string>{"section-startup", "section-backup", "section-permissions"}));
    for (auto* box : pane->content()->findChildren<QGroupBox*>())
        EXPECT_TRUE(box->isVisible()) << box->title().toStdString();
}

// A category left, or a pane closed, before its sections came takes them with it.
TEST_F(GeneralPaneTest, ACategoryGoneBeforeItsSectionsCameLeavesNothingBehind) {
    auto pane = makePane();
    pane->show();
    pane->setCategory(GeneralCategory::system);
    pane->setCategory(GeneralCategory::behaviour);
    main.runUntilIdle();
    EXPECT_EQ(sections(pane->content()), (std::vector<std::string>{"Confirmations", "Window Snapping"}));
    pane->setCategory(GeneralCategory::system);
    pane.reset();
    EXPECT_NO_FATAL_FAILURE(main.runUntilIdle());
}

TEST_F(GeneralPaneTest, AppearanceControlsWriteTheirSettingsAndAThemeChangeIsAppliedAndLogged) {
    settings().setAppearance(AppAppearance::light);
    auto pane = makePane();
    EXPECT_EQ(shell.appearance.current(), AppAppearance::system) << "the value it was shown with is not applied";
    EXPECT_TRUE(find<QRadioButton>(pane.get(), "appearance-light")->isChecked());

    click(find<QRadioButton>(pane.get(), "appearance-dark"));
    EXPECT_EQ(settings().appearance(), AppAppearance::dark);
    EXPECT_EQ(defaults->string("appearance"), "dark");
    EXPECT_EQ(shell.appearance.current(), AppAppearance::dark);
    settings().setAppearance(AppAppearance::system);
    EXPECT_EQ(shell.appearance.current(), AppAppearance::system) << "a change made elsewhere applies too";
    EXPECT_TRUE(find<QRadioButton>(pane.get(), "appearance-system")->isChecked());
    const std::string logged = notes();
    EXPECT_EQ(count(logged, "[appearance] set to dark\n"), 1u);
    EXPECT_EQ(count(logged, "[appearance] set to system\n"), 1u);

    click(find<QRadioButton>(pane.get(), "icon-style-command"));
    EXPECT_EQ(settings().menuBarIconStyle(), MenuBarIconStyle::command);

    EXPECT_EQ(text(pane.get(), "readout-caption").toStdString(), readoutCaption(Readout::off, {}));
    click(find<QRadioButton>(pane.get(), "readout-chipTemperature"));
    EXPECT_EQ(settings().menuBarReadout(), Readout::chipTemperature);
    EXPECT_EQ(text(pane.get(), "readout-caption").toStdString(), readoutCaption(Readout::chipTemperature, {}));

    EXPECT_EQ(text(pane.get(), "notepad-caption").toStdString(), explanation(NotepadPresentation::underMenuBar));
    click(find<QRadioButton>(pane.get(), "notepad-window"));
    EXPECT_EQ(settings().notepadPresentation(), NotepadPresentation::window);
    EXPECT_EQ(text(pane.get(), "notepad-caption"), "A window you can move, resize and leave where you put it.");
}

// Where the desktop shows no tray the tray's section says how to reach Pellory; where one shows it
// says nothing of the kind, and where GNOME Shell's top bar shows the item it says so.
TEST_F(GeneralPaneTest, TheTraySectionSaysHowToReachPelloryOnlyWhereNoTrayShows) {
    const struct {
        const char* desktop;  // the kind of desktop, for the picture's name
        bool trayShows;
        bool inTopBar;
        const char* caption;  // its object name, or none
        const char* text;
    } cases[] = {
        {"with-a-tray", true, false, nullptr, ""},
        {"gnome-top-bar", true, true, "tray-in-top-bar",
         "The icon and what goes beside it show in the top bar, drawn by Pellory's GNOME Shell extension."},
        {"without-a-tray", false, false, "tray-not-shown",
         "This desktop shows no tray icons, so the icon and what goes beside it show nowhere. To reach "
         "Pellory, launch it again from your applications or a terminal: its settings window opens."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        coordinator->trayShows = c.trayShows;
        coordinator->trayInTopBar = c.inTopBar;
        auto pane = makePane();
        auto* section = pane->findChild<QWidget*>("section-menu-bar");
        ASSERT_NE(section, nullptr);
        for (const char* name : {"tray-not-shown", "tray-in-top-bar"}) {
            auto* caption = section->findChild<QLabel*>(name);
            EXPECT_EQ(caption != nullptr, c.caption && std::string(c.caption) == name) << name;
            if (caption) {
                EXPECT_EQ(caption->text().toStdString(), c.text);
            }
        }
        pane->resize(560, 900);
        pane->show();
        main.runUntilIdle();
        pellory::testing::settle(pane.get());
        EXPECT_EQ(pellory::testing::clippedTexts(pane.get()), std::vector<std::string>{});
        pellory::testing::saveScreenshot(pane.get(), std::string("general-") + c.desktop);
    }

    // The shown section follows the item as the desktop stops and starts showing it (GNOME's
    // extension switched off and on again).
    coordinator->setTray(true, true);
    auto pane = makePane();
    auto* section = pane->findChild<QWidget*>("section-menu-bar");
    ASSERT_NE(section, nullptr);
    const auto shown = [&](const char* name) {
        auto* caption = section->findChild<QLabel*>(name);
        return caption && !caption->isHidden() ? caption->text().toStdString() : std::string();
    };
    EXPECT_NE(shown("tray-in-top-bar"), "");
    coordinator->setTray(false, false);
    EXPECT_EQ(shown("tray-in-top-bar"), "");
    EXPECT_NE(shown("tray-not-shown").find("shows no tray icons"), std::string::npos);
    coordinator->setTray(true, true);
    EXPECT_EQ(shown("tray-not-shown"), "");
    EXPECT_NE(shown("tray-in-top-bar"), "");

    // The confirmations' caption says where a confirmation shows, and follows the item too.
    auto behaviour = makePane();
    behaviour->setCategory(GeneralCategory::behaviour);
    auto* confirmations = find<QLabel>(behaviour->content(), "confirmations-caption");
    const auto says = [&](const char* words) {
        return confirmations->text().toStdString().find(words) != std::string::npos;
    };
    EXPECT_TRUE(says("just under the top bar"));
    coordinator->setTray(false, false);
    EXPECT_TRUE(says("With no tray icon to click")) << confirmations->text().toStdString();
    coordinator->setTray(true, false);
    EXPECT_TRUE(says("beside the tray icon")) << confirmations->text().toStdString();
}

TEST(MenuLayoutEditing, SelectionMovesAndDrags) {
    const auto items = MenuBarLayout::default_();
    auto order = [](const std::vector<MenuBarItem>& list) {
        std::string names;
        for (const auto& item : list) names += std::string(item.id()) + " ";
        return names;
    };
    EXPECT_EQ(MenuLayoutEditing::selectedIndex(items, std::nullopt), std::nullopt);
    EXPECT_EQ(MenuLayoutEditing::selectedIndex(items, "gone"), std::nullopt);
    EXPECT_EQ(MenuLayoutEditing::selectedIndex({}, "fans"), std::nullopt);
    EXPECT_EQ(MenuLayoutEditing::selectedIndex(items, "fans"), 5u);

    struct Case {
        std::optional<std::string> selection;
        bool up, down;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, false, false},
                                           {"gone", false, false},
                                           {"masterToggle", false, true},
                                           {"fans", true, true},
                                           {"vault", true, false}}) {
        EXPECT_EQ(MenuLayoutEditing::canMove(items, c.selection, -1), c.up) << c.selection.value_or("none");
        EXPECT_EQ(MenuLayoutEditing::canMove(items, c.selection, 1), c.down) << c.selection.value_or("none");
        EXPECT_EQ(MenuLayoutEditing::moved(items, c.selection, -1).has_value(), c.up);
    }
    EXPECT_EQ(order(*MenuLayoutEditing::moved(items, "fans", 1)),
              "masterToggle windowSnapping clipboard pomodoro system network fans keepAwake finder notepad vault ");
    EXPECT_EQ(order(MenuLayoutEditing::movedOffsets(items, {10}, 0)),
              "vault masterToggle windowSnapping clipboard pomodoro system fans network keepAwake finder notepad ");
    EXPECT_EQ(order(MenuLayoutEditing::movedOffsets(items, {0, 2}, 4)),
              "windowSnapping pomodoro masterToggle clipboard system fans network keepAwake finder notepad vault ");
    EXPECT_EQ(order(MenuLayoutEditing::movedOffsets(items, {1}, 11)),
              "masterToggle clipboard pomodoro system fans network keepAwake finder notepad vault windowSnapping ");
    EXPECT_EQ(MenuLayoutEditing::movedOffsets(items, {3}, 3), items);
    EXPECT_EQ(MenuLayoutEditing::movedOffsets(items, {40}, 0), items);
    EXPECT_EQ(MenuLayoutEditing::listHeight(11), 452);
}

TEST_F(GeneralPaneTest, MenuLayoutEditsAreSavedToTheSettingsAtOnce) {
    auto pane = makePane();
    auto* editor = find<MenuBarLayoutEditor>(pane.get(), "menu-layout-editor");
    auto* up = find<QPushButton>(editor, "menu-layout-move-up");
    auto* down = find<QPushButton>(editor, "menu-layout-move-down");
    auto* reset = find<QPushButton>(editor, "menu-layout-reset");
    EXPECT_FALSE(up->isEnabled());
    EXPECT_FALSE(down->isEnabled());
    EXPECT_TRUE(reset->isEnabled());
    EXPECT_EQ(find<QWidget>(editor, "menu-layout-list")->height(), 452);

    auto* list = editor->findChild<QListWidget*>("menu-layout-list");
    list->setCurrentRow(5);
    EXPECT_EQ(editor->selection(), "fans");
    EXPECT_TRUE(up->isEnabled());
    click(down);
    EXPECT_EQ(MenuLayoutEditing::selectedIndex(settings().menuBarItems(), "fans"), 6u);
    EXPECT_EQ(editor->selection(), "fans") << "the moved row stays selected";
    EXPECT_EQ(list->currentRow(), 6);
    auto stored = defaults->data("menuBarItems");
    ASSERT_TRUE(stored);
    EXPECT_EQ(MenuBarLayout::decode(std::string(stored->begin(), stored->end())), settings().menuBarItems());

    auto* fans = find<QCheckBox>(editor, "menu-item-toggle-fans");
    click(fans);
    EXPECT_FALSE(settings().menuBarItems()[6].isEnabled);
    EXPECT_EQ(settings().visibleMenuBarSections().size(), 10u);
    EXPECT_EQ(find<QWidget>(editor, "menu-item-fans")->property("opacity").toDouble(), 0.5);

    click(reset);
    EXPECT_EQ(settings().menuBarItems(), MenuBarLayout::default_());
    EXPECT_EQ(list->currentRow(), 5) << "the selection follows its section to the default place";
    EXPECT_EQ(find<QWidget>(editor, "menu-item-fans")->property("opacity").toDouble(), 1.0);
    const std::string logged = notes();
    EXPECT_EQ(count(logged, "[menu] layout saved — nothing hidden\n"), 2u);
    EXPECT_EQ(count(logged, "[menu] layout saved — hidden: fans\n"), 1u);

    editor->moveRows({10}, 0);
    EXPECT_EQ(settings().menuBarItems().front().section, MenuBarSection::vault);
    EXPECT_EQ(find<QCheckBox>(editor, "menu-item-toggle-vault"),
              list->itemWidget(list->item(0))->findChild<QCheckBox*>());
}

TEST_F(GeneralPaneTest, BehaviourSwitchesWriteThroughAndTheSnapperFailureShowsInOrange) {
    auto pane = makePane();
    pane->setCategory(GeneralCategory::behaviour);
    auto* confirmations = find<QCheckBox>(pane->content(), "show-confirmations");
    EXPECT_EQ(confirmations->text(), "Confirm actions with a brief message");
    EXPECT_TRUE(confirmations->isChecked());
    click(confirmations);
    EXPECT_FALSE(settings().showConfirmations());
    EXPECT_EQ(defaults->boolean("showConfirmations"), false);

    auto* snapping = find<QCheckBox>(pane->content(), "window-snapping");
    auto* warning = find<QWidget>(pane->content(), "snap-warning");
    EXPECT_TRUE(warning->isHidden());
    click(snapping);
    EXPECT_FALSE(coordinator->inputEngines()->isWindowSnappingEnabled());
    EXPECT_FALSE(settings().isWindowSnappingEnabled());

    sim.events().setPermissionGranted(false);
    click(snapping);
    answerTapStarts();
    EXPECT_TRUE(settings().isWindowSnappingEnabled());
    ASSERT_TRUE(coordinator->inputEngines()->snapError());
    EXPECT_FALSE(warning->isHidden());
    // Switched on but not running: no tick, and the line says it is off and why.
    EXPECT_FALSE(snapping->isChecked());
    EXPECT_EQ(text(pane->content(), "snap-warning-text").toStdString(),
              "Window snapping is unavailable: it could not start. " + *coordinator->inputEngines()->snapError());
    // A click on the clear box asks again, and stays clear while it still cannot start.
    click(snapping);
    answerTapStarts();
    EXPECT_TRUE(settings().isWindowSnappingEnabled());
    EXPECT_FALSE(snapping->isChecked());

    sim.events().setPermissionGranted(true);
    click(snapping);
    answerTapStarts();
    EXPECT_TRUE(snapping->isChecked());
    EXPECT_FALSE(coordinator->inputEngines()->snapError());
    EXPECT_TRUE(warning->isHidden());
    coordinator->inputEngines()->setWindowSnappingEnabled(false);
    EXPECT_FALSE(snapping->isChecked());
}

constexpr const char* footprintQueue = "com.veskor.pellory.footprint";

TEST_F(GeneralPaneTest, StartupSectionShowsTheSummaryAndADetailThatFollowsTheReadout) {
    auto pane = makePane();
    pane->setCategory(GeneralCategory::system);
    EXPECT_EQ(text(pane->content(), "startup-summary"), "Pellory runs in the background from login until you quit it.");
    EXPECT_EQ(text(pane->content(), "startup-detail").toStdString(), startupDetail(Readout::off));
    settings().setMenuBarReadout(Readout::fanSpeed);
    EXPECT_EQ(text(pane->content(), "startup-detail").toStdString(), startupDetail(Readout::fanSpeed));

    // On screen, the first line says what running costs: this process's footprint, read off the
    // main thread. A read for a showing that ended is dropped; the next showing reads again.
    platform::testing::ManualWork work;
    const char* generic = "Pellory runs in the background from login until you quit it.";
    pane->show();
    main.runUntilIdle();
    pane->hide();
    ASSERT_TRUE(work.runNext(footprintQueue));
    main.runUntilIdle();
    EXPECT_EQ(text(pane->content(), "startup-summary"), generic) << "an answer for a showing that ended";
    pane->show();
    main.runUntilIdle();
    EXPECT_EQ(text(pane->content(), "startup-summary"), generic) << "the main thread never reads it itself";
    ASSERT_TRUE(work.runNext(footprintQueue));
    main.runUntilIdle();
    const std::string summary = text(pane->content(), "startup-summary").toStdString();
    EXPECT_TRUE(summary.starts_with("Running from login costs about ") &&
                summary.ends_with(" of memory, and effectively no CPU while idle."))
        << summary;
}

TEST(StartupSummary, IsTheGenericSentenceUntilTheFootprintIsKnown) {
    EXPECT_EQ(StartupSection::resourceSummary(std::nullopt),
              "Pellory runs in the background from login until you quit it.");
    EXPECT_EQ(StartupSection::resourceSummary(45'000'000),
              "Running from login costs about 45.0 MB of memory, and effectively no CPU while idle.");
    EXPECT_EQ(StartupSection::resourceSummary(123'400'000),
              "Running from login costs about 123 MB of memory, and effectively no CPU while idle.");
}

TEST_F(GeneralPaneTest, SystemCategoryHoldsTheBackupSectionWhoseExportOpensAFreshSheet) {
    auto pane = makePane();
    pane->resize(560, 900);
    pane->setCategory(GeneralCategory::system);
    pane->show();
    main.runUntilIdle();
    auto* section = find<QGroupBox>(pane->content(), "section-backup");
    EXPECT_EQ(section->title(), "Backup");
    EXPECT_EQ(text(section, "backup-summary"), "Settings, bindings, tweaks, the note and the vault, in one file.");
    auto* backup = find<BackupSection>(section, "backup-section");
    pellory::testing::saveScreenshot(section, "general-backup");
    find<QPushButton>(section, "backup-export")->click();
    ASSERT_NE(backup->exportSheet(), nullptr);
    EXPECT_TRUE(backup->exportSheet()->isVisible());
    EXPECT_FALSE(backup->exportSheet()->plan().secrets);
    backup->exportSheet()->reject();
}

TEST(PermissionRows, StateDecidesTheSymbolAndTheButton) {
    struct Case {
        Permission permission;
        PermissionState state;
        const char* symbol;
        bool granted;
    };
    for (const auto& c : std::vector<Case>{
             {Permission::accessibility, PermissionState::granted, "checkmark.circle.fill", true},
             {Permission::accessibility, PermissionState::denied, "exclamationmark.circle.fill", false},
             {Permission::inputMonitoring, PermissionState::unknown, "exclamationmark.circle.fill", false},
             {Permission::inputMonitoring, PermissionState::granted, "checkmark.circle.fill", true},
         }) {
        const auto state = permissionRowState(c.permission, c.state, "Add yourself to the input group.");
        EXPECT_EQ(state.symbol, c.symbol);
        EXPECT_EQ(state.isGranted, c.granted);
        EXPECT_EQ(state.showsGrant, !c.granted);
        EXPECT_EQ(state.title, displayName(c.permission));
        EXPECT_EQ(state.explanation, rationale(c.permission, platform::InputRoute::inputDevices));
        EXPECT_EQ(state.help.has_value(), !c.granted) << "a granted permission needs no help";
    }
    EXPECT_EQ(permissionRowState(Permission::inputMonitoring, PermissionState::unknown).explanation,
              "Reading the input devices in /dev/input. Optional. Pellory works without this once input access is "
              "granted.");
    // On X11 the keyboard and mouse come through the server: only gestures read a device.
    EXPECT_EQ(permissionRowState(Permission::inputMonitoring, PermissionState::denied, std::nullopt,
                                 platform::InputRoute::x11)
                  .explanation,
              "Reading the touchpad in /dev/input, for trackpad gestures. Optional: shortcuts and everything else "
              "work without it.");
    EXPECT_EQ(
        permissionRowState(Permission::accessibility, PermissionState::granted, std::nullopt, platform::InputRoute::x11)
            .explanation.find("/dev/uinput"),
        std::string::npos);
}

TEST_F(GeneralPaneTest, PermissionRowsFollowTheSimPermissionsAndGrantAsksThenShowsWhereToGrant) {
    auto pane = makePane();
    pane->setCategory(GeneralCategory::system);
    main.runUntilIdle();
    auto* accessibility = find<PermissionRow>(pane->content(), "permission-accessibility");
    auto* input = find<PermissionRow>(pane->content(), "permission-inputMonitoring");
    auto* accessibilityGrant = find<QPushButton>(accessibility, "permission-grant");
    auto* inputGrant = find<QPushButton>(input, "permission-grant");
    EXPECT_EQ(accessibilityGrant->text(), QString::fromUtf8("Grant…"));
    EXPECT_TRUE(accessibilityGrant->isHidden());
    EXPECT_TRUE(inputGrant->isHidden());
    EXPECT_EQ(text(accessibility, "permission-title"), "Input Access");

    sim.permissions().setAccessibilityTrusted(false);
    sim.permissions().setListenEventAccess(platform::ListenEventAccess::unknown);
    environment.permissions->refresh();
    readPermissions();
    EXPECT_EQ(accessibility->state().symbol, "exclamationmark.circle.fill");
    EXPECT_FALSE(accessibilityGrant->isHidden());
    EXPECT_FALSE(inputGrant->isHidden()) << "never asked looks like a refusal";
    EXPECT_EQ(find<QLabel>(accessibility, "permission-status")->property("symbol"), "exclamationmark.circle.fill");
    EXPECT_EQ(text(accessibility, "permission-help").toStdString(),
              sim.permissions().helpText(platform::PermissionKind::accessibility))
        << "what to change shows on the row before any Grant";
    EXPECT_FALSE(find<QLabel>(accessibility, "permission-help")->isHidden());

    click(accessibilityGrant);
    EXPECT_EQ(sim.permissions().accessibilityPromptCalls(), 1);
    EXPECT_EQ(sim.permissions().settingsOpened(), std::vector{platform::PermissionKind::accessibility});

    sim.permissions().setOpensSettings(false);
    sim.permissions().setRequestAnswer(false);
    click(inputGrant);
    EXPECT_EQ(sim.permissions().listenEventRequests(), 0) << "asked on the main thread";
    readPermissions();
    EXPECT_EQ(sim.permissions().listenEventRequests(), 1);
    EXPECT_EQ(sim.permissions().settingsOpened().back(), platform::PermissionKind::inputMonitoring);
    EXPECT_FALSE(find<QLabel>(input, "permission-help")->isHidden()) << "nowhere to open: the help says what to do";
    EXPECT_EQ(text(input, "permission-help").toStdString(),
              sim.permissions().helpText(platform::PermissionKind::inputMonitoring));

    sim.permissions().setAccessibilityTrusted(true);
    sim.permissions().setListenEventAccess(platform::ListenEventAccess::granted);
    main.advance(platform::seconds(1));
    readPermissions();
    EXPECT_TRUE(accessibilityGrant->isHidden()) << "the poll that Grant started turns the row green";
    EXPECT_TRUE(inputGrant->isHidden());
    EXPECT_TRUE(find<QLabel>(input, "permission-help")->isHidden());
    EXPECT_EQ(find<QLabel>(input, "permission-status")->property("symbol"), "checkmark.circle.fill");
    environment.permissions->endPolling();
}

}  // namespace
