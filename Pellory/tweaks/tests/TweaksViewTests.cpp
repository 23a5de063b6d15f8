#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <memory>

#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "Pellory/tweaks/TweakTexts.h"
#include "Pellory/tweaks/TweakToggle.h"
#include "Pellory/tweaks/TweaksPane.h"
#include "PlatformKit/defaults/Defaults.h"
#include "TweakKit/Tweaks.h"

namespace pellory {
namespace {

using ToastKind = Toast::Kind;
using TweakTexts::Confirmation;

Tweak tweak(std::string_view id) { return *Tweaks::tweak(id); }

TEST(TweakTexts, ConfirmChangesWithTheStateReadBackAndTheProgramAsNamedInASentence) {
    struct Case {
        const char* id;
        bool isOnNow;
        TweakOutcome outcome;
        Confirmation expected;
    };
    const std::vector<Case> cases{
        {"noICloudByDefault", true, {true, std::nullopt}, {"Do not save to iCloud by default on", ToastKind::done, {}}},
        {"instantDock",
         true,
         {true, RelaunchOutcome::cameBack},
         {"Instant hide and show on", ToastKind::done, "the Dock restarted"}},
        {"instantDock",
         true,
         {true, RelaunchOutcome::didNotComeBack},
         {"Instant hide and show on", ToastKind::warning,
          "the Dock did not come back — open it from your applications menu"}},
        {"showHiddenFiles",
         false,
         {true, RelaunchOutcome::wouldNotQuit},
         {"Show hidden files off", ToastKind::warning, "the file manager would not quit — quit it and open it again"}},
        {"showHiddenFiles",
         true,
         {true, RelaunchOutcome::notRunningHere},
         {"Show hidden files on", ToastKind::done, "the file manager is not running here"}},
        // Asked for on, but the store refused: the message says what is stored.
        {"noICloudByDefault",
         false,
         {false, std::nullopt},
         {"Do not save to iCloud by default off", ToastKind::warning, "The setting could not be saved."}},
    };
    for (const auto& c : cases) EXPECT_EQ(TweakTexts::forChange(tweak(c.id), c.isOnNow, c.outcome), c.expected) << c.id;

    EXPECT_EQ(TweakTexts::forRelaunch(RestartTarget::dock, RelaunchOutcome::cameBack),
              (Confirmation{"the Dock relaunched", ToastKind::done, {}}));
    EXPECT_EQ(TweakTexts::forRelaunch(RestartTarget::powerChime, RelaunchOutcome::didNotComeBack),
              (Confirmation{"the charging chime did not come back", ToastKind::warning,
                            "Open it from your applications menu"}));
    EXPECT_EQ(TweakTexts::forRelaunch(RestartTarget::finder, RelaunchOutcome::wouldNotQuit),
              (Confirmation{"the file manager would not quit", ToastKind::warning, "Quit it and open it again."}));
    EXPECT_EQ(TweakTexts::forRelaunch(RestartTarget::systemUIServer, RelaunchOutcome::notRunningHere),
              (Confirmation{"the menu bar is not running here", ToastKind::done, {}}));
}

class TweakViewsTest : public ::testing::Test, protected testing::ShellTestbed {
protected:
    void SetUp() override {
        auto programs = [](RestartTarget target) -> std::vector<std::string> {
            if (target == RestartTarget::finder) return {"sim.files"};
            if (target == RestartTarget::dock) return {"sim.dock"};
            return {};
        };
        Tweaks::install(std::make_shared<TweakHost>(&diagnostics, programs,
                                                    [this](platform::ProcessID pid, std::optional<std::int64_t>) {
                                                        sim.world().quitApp(pid);
                                                        return true;
                                                    }));
    }
    void TearDown() override { Tweaks::install(nullptr); }

    std::optional<Confirmation> shown() const {
        auto view = shell.toast.viewForTesting();
        if (!view) return std::nullopt;
        return Confirmation{view->message, view->kind, view->detail};
    }
    template <class T>
    T* child(const QWidget& root, const char* name) {
        auto* found = root.findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    std::vector<std::string> sectionTitles(const TweaksPane& pane) {
        std::vector<std::string> titles;
        for (auto* section : pane.form()->findChildren<QGroupBox*>()) titles.push_back(section->title().toStdString());
        return titles;
    }
    std::vector<std::string> relaunchButtons(const TweaksPane& pane) {
        std::vector<std::string> labels;
        for (auto* button : pane.form()->findChildren<QPushButton*>()) labels.push_back(button->text().toStdString());
        return labels;
    }
};

TEST_F(TweakViewsTest, ASwitchShowsWhatIsSetByHandAndConfirmsAChangeAtOnce) {
    platform::Defaults("com.apple.finder").set("AppleShowAllFiles", "YES");  // as a terminal would
    TweakToggle hidden(tweak("showHiddenFiles"), shell.toast);
    EXPECT_FALSE(hidden.isChecked());  // nothing read before it shows
    hidden.show();
    main.runUntilIdle();
    EXPECT_TRUE(hidden.isChecked());
    EXPECT_FALSE(shown());

    TweakToggle icloud(tweak("noICloudByDefault"), shell.toast);
    icloud.show();
    main.runUntilIdle();
    icloud.click();
    EXPECT_TRUE(icloud.isChecked());
    EXPECT_TRUE(icloud.isEnabled());
    EXPECT_EQ(shown(), (Confirmation{"Do not save to iCloud by default on", ToastKind::done, {}}));
    EXPECT_EQ(platform::Defaults("NSGlobalDomain").object("NSDocumentSaveNewDocumentsToCloud"),
              platform::PropertyValue(false));
}

TEST_F(TweakViewsTest, ASwitchWaitsDisabledForItsProgramAndEndsOnWhatIsStored) {
    sim.world().addApp("sim.dock", "Dock");
    TweakToggle dock(tweak("instantDock"), shell.toast);
    dock.show();
    main.runUntilIdle();
    dock.click();
    EXPECT_TRUE(dock.isChecked());
    EXPECT_FALSE(dock.isEnabled());
    EXPECT_TRUE(dock.isWorking());
    dock.click();  // disabled: nothing happens
    EXPECT_TRUE(dock.isChecked());
    main.advance(platform::seconds(0.5));
    sim.world().addApp("sim.dock", "Dock");
    main.advance(platform::seconds(0.25));
    EXPECT_TRUE(dock.isEnabled());
    EXPECT_TRUE(dock.isChecked());
    EXPECT_EQ(shown(), (Confirmation{"Instant hide and show on", ToastKind::done, "the Dock restarted"}));

    // A program that stays away: a warning, and the switch still shows the written values.
    TweakToggle dim(tweak("dimHiddenApps"), shell.toast);
    dim.show();
    main.runUntilIdle();
    dim.click();
    main.advance(platform::seconds(4));
    EXPECT_TRUE(dim.isChecked());
    EXPECT_EQ(shown(), (Confirmation{"Dim hidden apps on", ToastKind::warning,
                                     "the Dock did not come back — open it from your applications menu"}));
}

TEST_F(TweakViewsTest, AChangeUnderWayStillConfirmsWhenItsSwitchHasGone) {
    sim.world().addApp("sim.files", "Files");
    sim.world().installApp("sim.files", "Files", platform::URL::fileURL("/usr/share/applications/sim.files.desktop"));
    auto toggle = std::make_unique<TweakToggle>(tweak("showPathBar"), shell.toast);
    toggle->show();
    main.runUntilIdle();
    toggle->click();
    toggle.reset();
    main.advance(platform::seconds(0.5));
    EXPECT_EQ(shown(), (Confirmation{"Show the path bar on", ToastKind::done, "the file manager restarted"}));
    EXPECT_TRUE(Tweaks::isOn(tweak("showPathBar")));
}

TEST_F(TweakViewsTest, ThePaneListsEachCategoryWithItsRelaunchButtonsAndTheNote) {
    TweaksPane pane(shell.toast);
    EXPECT_EQ(pane.category(), TweakCategory::finder);
    EXPECT_EQ(pane.refreshToken(), 0);
    struct Case {
        TweakCategory category;
        std::vector<std::string> sections;
        std::vector<std::string> buttons;
    };
    const std::vector<Case> cases{
        {TweakCategory::finder, {"File Manager", ""}, {"Relaunch the file manager"}},
        {TweakCategory::desktop, {"Dock", "Windows", ""}, {"Relaunch the Dock", "Relaunch the window manager"}},
        {TweakCategory::screenshots, {"Screenshots", ""}, {"Relaunch the menu bar"}},
        {TweakCategory::system,
         {"Privacy", "Sound", "Security", ""},
         {"Relaunch Notification Centre", "Relaunch the charging chime"}},
    };
    int token = 0;
    for (const auto& c : cases) {
        pane.setCategory(c.category);
        if (c.category != TweakCategory::finder) {
            EXPECT_EQ(pane.refreshToken(), ++token);
        }
        EXPECT_EQ(sectionTitles(pane), c.sections) << rawValue(c.category);
        EXPECT_EQ(relaunchButtons(pane), c.buttons) << rawValue(c.category);
        const auto* note = child<QLabel>(*pane.form(), "tweaks-note");
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text().toStdString(), TweaksPane::note);
        for (const auto& each : Tweaks::all(c.category)) {
            auto* detail = child<QLabel>(*pane.form(), ("tweak-detail-" + each.id).c_str());
            if (detail) {
                EXPECT_EQ(detail->text().toStdString(), each.detail);
            }
        }
    }
    EXPECT_EQ(TweaksPane::restartTarget(TweakGroup::security), std::nullopt);
    EXPECT_EQ(TweaksPane::restartTarget(TweakGroup::privacy), RestartTarget::notificationCentre);
}

TEST_F(TweakViewsTest, ThePaneReadsAgainWhenShownOrWhenTheCategoryChanges) {
    TweaksPane pane(shell.toast);
    pane.resize(640, 560);
    pane.show();
    main.runUntilIdle();
    EXPECT_EQ(pane.refreshToken(), 1);
    auto* hidden = child<TweakToggle>(*pane.form(), "tweak-showHiddenFiles");
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->isChecked());

    // Set elsewhere while the tab stays on screen: seen only after the category comes back.
    platform::Defaults("com.apple.finder").set("AppleShowAllFiles", true);
    main.runUntilIdle();
    EXPECT_FALSE(child<TweakToggle>(*pane.form(), "tweak-showHiddenFiles")->isChecked());
    pane.setCategory(TweakCategory::desktop);
    pane.setCategory(TweakCategory::finder);
    main.runUntilIdle();
    EXPECT_EQ(pane.refreshToken(), 3);
    EXPECT_TRUE(child<TweakToggle>(*pane.form(), "tweak-showHiddenFiles")->isChecked());

    // The segments choose the category.
    child<QToolButton>(pane, "tweaks-category-system")->click();
    EXPECT_EQ(pane.category(), TweakCategory::system);
}

TEST_F(TweakViewsTest, RelaunchButtonsConfirmWithTheProgramsOwnName) {
    TweaksPane pane(shell.toast);
    pane.setCategory(TweakCategory::desktop);
    sim.world().addApp("sim.dock", "Dock");
    child<QPushButton>(*pane.form(), "tweaks-relaunch-dock")->click();
    main.advance(platform::seconds(0.5));
    sim.world().addApp("sim.dock", "Dock");
    main.advance(platform::seconds(0.25));
    EXPECT_EQ(shown(), (Confirmation{"the Dock relaunched", ToastKind::done, {}}));

    // Nothing plays the window manager's part here.
    child<QPushButton>(*pane.form(), "tweaks-relaunch-windows")->click();
    main.runUntilIdle();
    EXPECT_EQ(shown(), (Confirmation{"the window manager is not running here", ToastKind::done, {}}));
}

TEST_F(TweakViewsTest, EveryCategoryFitsInEveryLook) {
    // Some switches on, so the picture shows both states.
    platform::Defaults("com.apple.finder").set("AppleShowAllFiles", true);
    platform::Defaults("com.apple.screencapture").set("type", "jpg");
    for (auto category : Tweaks::populatedCategories()) {
        for (const auto& look : testing::looks) {
            testing::ScopedLook scoped(look, shell.appearance);
            TweaksPane pane(shell.toast);
            pane.setCategory(category);
            pane.resize(640, 560);
            pane.show();
            main.runUntilIdle();
            testing::settle(&pane);
            EXPECT_EQ(testing::clippedTexts(&pane), std::vector<std::string>{}) << rawValue(category) << look.name;
            EXPECT_EQ(testing::illegibleInk(&pane), std::vector<std::string>{}) << rawValue(category) << look.name;
            testing::saveScreenshot(&pane, "tweaks-" + std::string(rawValue(category)) + "-" + look.name);
        }
    }
}

}  // namespace
}  // namespace pellory
