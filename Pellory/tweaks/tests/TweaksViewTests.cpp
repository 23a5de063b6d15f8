#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QToolButton>
#include <memory>

#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "Pellory/tweaks/TweakTexts.h"
#include "Pellory/tweaks/TweakToggle.h"
#include "Pellory/tweaks/TweaksPane.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/ManualWork.h"
#include "TweakKit/Tweaks.h"

namespace pellory {
namespace {

using ToastKind = Toast::Kind;
using TweakTexts::Confirmation;

Tweak tweak(std::string_view id) { return *Tweaks::tweak(id); }

TEST(TweakTexts, ConfirmChangesWithTheStateReadBackAndSayWhyOneFailed) {
    struct Case {
        const char* id;
        bool isOnNow;
        TweakOutcome outcome;
        Confirmation expected;
    };
    const std::vector<Case> cases{
        {"noEdgeDragTiling", true, {}, {"No tiling by dragging to an edge on", ToastKind::done, {}}},
        {"showHiddenFiles", false, {}, {"Show hidden files off", ToastKind::done, {}}},
        // Asked for on, but the key was locked: the message says what is set.
        {"noEdgeDragTiling",
         false,
         {false, "The setting org.gnome.mutter edge-tiling is locked by the system administrator."},
         {"No tiling by dragging to an edge off", ToastKind::warning,
          "The setting org.gnome.mutter edge-tiling is locked by the system administrator."}},
    };
    for (const auto& c : cases) EXPECT_EQ(TweakTexts::forChange(tweak(c.id), c.isOnNow, c.outcome), c.expected) << c.id;
    EXPECT_EQ(TweakTexts::unavailableCaption("GNOME Files has no setting for this."),
              "Unavailable: GNOME Files has no setting for this.");
}

class TweakViewsTest : public ::testing::Test, protected testing::ShellTestbed {
protected:
    void SetUp() override {
        Tweaks::install(std::make_shared<TweakHost>(&diagnostics));
        // A GNOME desktop without a dock or GNOME Screenshot.
        auto& keys = sim.desktopSettings();
        for (const char* schema : {"org.gtk.gtk4.Settings.FileChooser", "org.gtk.Settings.FileChooser"}) {
            keys.installKey(schema, "show-hidden", "false");
            keys.installKey(schema, "sort-directories-first", "false");
        }
        keys.installKey("org.gnome.mutter", "edge-tiling", "true");
        keys.installKey("org.gnome.desktop.privacy", "send-software-usage-stats", "true");
        keys.installKey("org.gnome.desktop.privacy", "report-technical-problems", "true");
        sim.world().addApp("org.gnome.Nautilus", "Files");
    }
    void TearDown() override {
        // No switch ever asks a program to quit.
        EXPECT_TRUE(sim.world().workspaceRequests().empty());
        Tweaks::install(nullptr);
    }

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
};

TEST_F(TweakViewsTest, ASwitchShowsWhatIsSetByHandAndConfirmsAChangeOnceTheStoreHasIt) {
    ASSERT_TRUE(sim.desktopSettings().set("org.gtk.gtk4.Settings.FileChooser", "show-hidden", "true"));
    ASSERT_TRUE(sim.desktopSettings().set("org.gtk.Settings.FileChooser", "show-hidden", "true"));
    TweakToggle hidden(tweak("showHiddenFiles"), shell.toast);
    EXPECT_FALSE(hidden.isChecked());  // nothing read before it shows
    hidden.show();
    main.runUntilIdle();
    EXPECT_TRUE(hidden.isChecked());
    EXPECT_FALSE(shown());

    TweakToggle tiling(tweak("noEdgeDragTiling"), shell.toast);
    tiling.show();
    main.runUntilIdle();
    {
        platform::testing::ManualWork work;
        tiling.click();
        main.runUntilIdle();
        EXPECT_FALSE(shown()) << "confirmed before the store had it";
        work.runAll();
    }
    main.runUntilIdle();
    EXPECT_TRUE(tiling.isChecked());
    EXPECT_TRUE(tiling.isEnabled());
    EXPECT_EQ(shown(), (Confirmation{"No tiling by dragging to an edge on", ToastKind::done, {}}));
    EXPECT_EQ(sim.desktopSettings().value("org.gnome.mutter", "edge-tiling"), "false");

    // The store refuses the change back: the switch ends on what the store kept, with a warning.
    sim.desktopSettings().refuseNextWrite("org.gnome.mutter", "edge-tiling");
    tiling.click();
    settleWorkers();
    EXPECT_TRUE(tiling.isChecked());
    EXPECT_EQ(shown(), (Confirmation{"No tiling by dragging to an edge on", ToastKind::warning,
                                     "The desktop's settings store did not keep the change, so No tiling by dragging "
                                     "to an edge is still on."}));

    // A locked key: the switch ends on what is set, and the toast says why.
    sim.desktopSettings().lock("org.gnome.mutter", "edge-tiling");
    tiling.click();
    settleWorkers();
    EXPECT_TRUE(tiling.isChecked());
    EXPECT_EQ(shown(),
              (Confirmation{"No tiling by dragging to an edge on", ToastKind::warning,
                            "The setting org.gnome.mutter edge-tiling is locked by the system administrator."}));
}

TEST_F(TweakViewsTest, ATweakThatIsTheDesktopsDefaultIsTickedWithANoteAndSwitchesOff) {
    auto& keys = sim.desktopSettings();
    keys.installKey("org.gnome.desktop.privacy", "send-software-usage-stats", "false");
    keys.installKey("org.gnome.desktop.privacy", "report-technical-problems", "false");
    TweaksPane pane(shell.toast);
    pane.setCategory(TweakCategory::system);
    pane.show();
    main.runUntilIdle();
    settleWorkers();
    auto* privacy = child<TweakToggle>(*pane.form(), "tweak-noSiriSharingOrAds");
    auto* note = child<QLabel>(*pane.form(), "tweak-default-noSiriSharingOrAds");
    EXPECT_TRUE(privacy->isChecked());
    EXPECT_TRUE(privacy->isEnabled());
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().toStdString(), "Already the desktop's default.");
    EXPECT_FALSE(child<QLabel>(*pane.form(), "tweak-default-chargingChime")->isVisible());

    privacy->click();
    settleWorkers();
    EXPECT_FALSE(privacy->isChecked());
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(keys.value("org.gnome.desktop.privacy", "report-technical-problems"), "true");
    privacy->click();
    settleWorkers();
    EXPECT_TRUE(privacy->isChecked());
    EXPECT_FALSE(note->isVisible()) << "switched on by the user, not by default";
}

TEST_F(TweakViewsTest, ASwitchThisDesktopHasNoSettingForIsDisabledWithItsReason) {
    TweakToggle dock(tweak("instantDock"), shell.toast);
    dock.show();
    main.runUntilIdle();
    EXPECT_FALSE(dock.isEnabled());
    dock.click();
    EXPECT_FALSE(dock.isChecked());
    EXPECT_FALSE(shown());
    EXPECT_TRUE(sim.desktopSettings().writes().empty());

    TweaksPane pane(shell.toast);
    pane.setCategory(TweakCategory::desktop);
    main.runUntilIdle();
    EXPECT_EQ(child<QLabel>(*pane.form(), "tweak-unavailable-instantDock")->text().toStdString(),
              "Unavailable: Neither Ubuntu Dock nor Dash to Dock is installed here.");
    EXPECT_FALSE(child<TweakToggle>(*pane.form(), "tweak-instantDock")->isEnabled());
    EXPECT_TRUE(child<TweakToggle>(*pane.form(), "tweak-noEdgeDragTiling")->isEnabled());
    EXPECT_EQ(pane.form()->findChild<QLabel*>("tweak-unavailable-noEdgeDragTiling"), nullptr);
}

// On Xfce the pane reads Thunar's settings off the main thread as it comes on screen, draws again
// with them, and a switch writes Thunar's own key.
TEST_F(TweakViewsTest, OnXfceThePaneShowsAndSwitchesThunarsOwnSettingsOnceRead) {
    sim.setRunningDesktop({platform::DesktopKind::xfce, "Xfce", false});
    const platform::DesktopConfigKey hiddenKey{platform::DesktopConfigStore::xfconf, "thunar", "", "/last-show-hidden"};
    sim.desktopConfig().hold(hiddenKey, "true");
    TweaksPane pane(shell.toast);
    EXPECT_EQ(child<QLabel>(*pane.form(), "tweak-unavailable-showHiddenFiles")->text().toStdString(),
              "Unavailable: Pellory is still reading Xfce's settings.");
    pane.show();
    main.runUntilIdle();
    settleWorkers();
    auto* hidden = child<TweakToggle>(*pane.form(), "tweak-showHiddenFiles");
    EXPECT_TRUE(hidden->isEnabled());
    EXPECT_EQ(pane.form()->findChild<QLabel*>("tweak-unavailable-showHiddenFiles"), nullptr);
    EXPECT_EQ(child<QLabel>(*pane.form(), "tweak-detail-showHiddenFiles")->text().toStdString(),
              "Dotfiles and hidden folders appear in Thunar and in Open and Save dialogs.");
    EXPECT_EQ(child<QLabel>(*pane.form(), "tweak-unavailable-showAllExtensions")->text().toStdString(),
              "Unavailable: Thunar always shows filename extensions.");

    // GTK's keys still say off: on writes them, and Thunar's key, holding it already, is left as it is.
    EXPECT_FALSE(hidden->isChecked());
    hidden->click();
    settleWorkers();
    EXPECT_TRUE(hidden->isChecked());
    EXPECT_EQ(shown(), (Confirmation{"Show hidden files on", ToastKind::done, {}}));
    hidden->click();
    settleWorkers();
    EXPECT_FALSE(hidden->isChecked());
    EXPECT_TRUE(sim.desktopConfig().writes().empty()) << "Thunar's key was never the tweak's to change";
    EXPECT_EQ(sim.desktopConfig().held(hiddenKey), "true");

    pane.setCategory(TweakCategory::desktop);
    main.runUntilIdle();
    EXPECT_EQ(child<QLabel>(*pane.form(), "tweak-unavailable-instantDock")->text().toStdString(),
              "Unavailable: Pellory has no switch for this on Xfce.");
    auto* tiling = child<TweakToggle>(*pane.form(), "tweak-noEdgeDragTiling");
    tiling->click();
    settleWorkers();
    EXPECT_TRUE(tiling->isChecked());
    EXPECT_EQ(sim.desktopConfig().writes(), std::vector<std::string>{"xfwm4 /general/tile_on_move=false"});
}

TEST_F(TweakViewsTest, ThePaneListsEachCategoryWithItsNoteAndNoRelaunch) {
    TweaksPane pane(shell.toast);
    EXPECT_EQ(pane.category(), TweakCategory::finder);
    EXPECT_EQ(pane.refreshToken(), 0);
    struct Case {
        TweakCategory category;
        std::vector<std::string> sections;
    };
    const std::vector<Case> cases{
        {TweakCategory::finder, {"File Manager", ""}},
        {TweakCategory::desktop, {"Dock", "Windows", ""}},
        {TweakCategory::screenshots, {"Screenshots", ""}},
        {TweakCategory::system, {"Privacy", "Sound", "Security", ""}},
    };
    int token = 0;
    for (const auto& c : cases) {
        pane.setCategory(c.category);
        if (c.category != TweakCategory::finder) {
            EXPECT_EQ(pane.refreshToken(), ++token);
        }
        main.runUntilIdle();  // the sections after the first come one a turn
        EXPECT_EQ(sectionTitles(pane), c.sections) << rawValue(c.category);
        EXPECT_TRUE(pane.form()->findChildren<QPushButton*>().empty()) << rawValue(c.category);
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
}

TEST_F(TweakViewsTest, ThePaneReadsAgainWhenShownOrWhenTheCategoryChanges) {
    TweaksPane pane(shell.toast);
    pane.resize(640, 560);
    pane.show();
    main.runUntilIdle();
    EXPECT_EQ(pane.refreshToken(), 1);
    auto* sorted = child<TweakToggle>(*pane.form(), "tweak-sortFoldersFirst");
    ASSERT_NE(sorted, nullptr);
    EXPECT_FALSE(sorted->isChecked());

    // Set elsewhere while the tab stays on screen: seen only after the category comes back.
    ASSERT_TRUE(sim.desktopSettings().set("org.gtk.gtk4.Settings.FileChooser", "sort-directories-first", "true"));
    ASSERT_TRUE(sim.desktopSettings().set("org.gtk.Settings.FileChooser", "sort-directories-first", "true"));
    main.runUntilIdle();
    EXPECT_FALSE(child<TweakToggle>(*pane.form(), "tweak-sortFoldersFirst")->isChecked());
    pane.setCategory(TweakCategory::desktop);
    pane.setCategory(TweakCategory::finder);
    main.runUntilIdle();
    EXPECT_EQ(pane.refreshToken(), 3);
    EXPECT_TRUE(child<TweakToggle>(*pane.form(), "tweak-sortFoldersFirst")->isChecked());

    child<QToolButton>(pane, "tweaks-category-system")->click();
    EXPECT_EQ(pane.category(), TweakCategory::system);
}

// The form's first section comes with it, each other one a turn after in its place, so no turn
// lays out the whole category.
TEST_F(TweakViewsTest, TheSectionsComeOneATurnInTheirPlaces) {
    TweaksPane pane(shell.toast);
    pane.resize(640, 560);
    pane.show();
    main.runUntilIdle();
    pane.setCategory(TweakCategory::system);
    EXPECT_EQ(sectionTitles(pane), std::vector<std::string>{"Privacy"});
    std::size_t turns = 0;
    for (auto before = sectionTitles(pane).size(); platform::mainQueue().drain() > 0;
         before = sectionTitles(pane).size()) {
        ++turns;
        EXPECT_LE(sectionTitles(pane).size(), before + 1) << "on turn " << turns;
    }
    EXPECT_GE(turns, 3u);
    settleWorkers();
    std::vector<std::string> placed;
    auto* column = pane.form()->layout();
    for (int i = 0; i < column->count(); ++i)
        if (auto* box = qobject_cast<QGroupBox*>(column->itemAt(i)->widget())) {
            placed.push_back(box->title().toStdString());
            EXPECT_TRUE(box->isVisible()) << placed.back();
        }
    EXPECT_EQ(placed, (std::vector<std::string>{"Privacy", "Sound", "Security", ""}));
}

// A category left, or a pane closed, before its sections came takes them with it.
TEST_F(TweakViewsTest, AFormGoneBeforeItsSectionsCameLeavesNothingBehind) {
    auto pane = std::make_unique<TweaksPane>(shell.toast);
    pane->setCategory(TweakCategory::system);
    pane->setCategory(TweakCategory::desktop);
    main.runUntilIdle();
    EXPECT_EQ(sectionTitles(*pane), (std::vector<std::string>{"Dock", "Windows", ""}));
    pane->setCategory(TweakCategory::screenshots);
    pane.reset();
    EXPECT_NO_FATAL_FAILURE(main.runUntilIdle());
}

TEST_F(TweakViewsTest, EveryCategoryFitsInEveryLook) {
    // Some switches on, so the picture shows both states.
    ASSERT_TRUE(sim.desktopSettings().set("org.gtk.gtk4.Settings.FileChooser", "show-hidden", "true"));
    ASSERT_TRUE(sim.desktopSettings().set("org.gtk.Settings.FileChooser", "show-hidden", "true"));
    ASSERT_TRUE(sim.desktopSettings().set("org.gnome.mutter", "edge-tiling", "false"));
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
