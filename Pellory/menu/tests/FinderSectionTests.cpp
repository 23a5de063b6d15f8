#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <memory>
#include <string>
#include <vector>

#include "Pellory/menu/FinderSection.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/testing/ShellTestbed.h"
#include "TweakKit/Tweaks.h"

using namespace pellory;

namespace {

class FinderSectionTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    void SetUp() override {
        Tweaks::install(std::make_shared<TweakHost>(&diagnostics));
        sim.desktopSettings().installKey("org.gtk.gtk4.Settings.FileChooser", "show-hidden", "false");
        sim.desktopSettings().installKey("org.gtk.gtk4.Settings.FileChooser", "sort-directories-first", "false");
        // A file manager runs; nothing here may ask it to quit.
        sim.world().addApp("org.gnome.Nautilus", "Files");
    }
    void TearDown() override {
        EXPECT_TRUE(sim.world().workspaceRequests().empty());
        Tweaks::install(nullptr);
    }

    QMenu& build() {
        menu = std::make_unique<QMenu>();
        appendFinderSection(*menu, MenuContext{}, shell.toast);
        return *menu->actions().at(1)->menu();
    }
    std::string toast() const {
        auto view = shell.toast.viewForTesting();
        return view ? view->message + (view->detail ? " / " + *view->detail : "") : "";
    }

    std::unique_ptr<QMenu> menu;
};

TEST_F(FinderSectionTest, ListsTheFileManagerTweaksTickedAsSetAndSaysChangesApplyAtOnce) {
    ASSERT_TRUE(sim.desktopSettings().set("org.gtk.gtk4.Settings.FileChooser", "sort-directories-first", "true"));
    QMenu& submenu = build();
    EXPECT_EQ(menu->actions().at(0)->text().toStdString(), "File Manager");
    EXPECT_EQ(menu->actions().at(1)->text().toStdString(), "File Manager");

    std::vector<std::string> titles;
    std::vector<std::string> ticked;
    std::vector<std::string> enabled;
    for (const QAction* action : submenu.actions()) {
        titles.push_back(action->isSeparator() ? "---" : action->text().toStdString());
        if (action->isChecked()) ticked.push_back(action->text().toStdString());
        if (action->isEnabled() && !action->isSeparator()) enabled.push_back(action->objectName().toStdString());
    }
    std::vector<std::string> expected;
    for (const auto& tweak : Tweaks::all(TweakGroup::finder)) expected.push_back(tweak.title);
    expected.push_back("---");
    expected.push_back("Changes apply at once; nothing needs relaunching");
    EXPECT_EQ(titles, expected);
    EXPECT_EQ(ticked, std::vector<std::string>{"Keep folders above files"});
    // Only the switches this desktop has a setting for can be chosen; the others say why.
    EXPECT_EQ(enabled, (std::vector<std::string>{"tweak-showHiddenFiles", "tweak-sortFoldersFirst"}));
    EXPECT_EQ(submenu.findChild<QAction*>("tweak-showPathBar")->toolTip().toStdString(),
              "Unavailable: GNOME Files always shows the folder's path at the top of the window.");
}

TEST_F(FinderSectionTest, ChoosingARowSwitchesItsTweakAndConfirmsOnceStored) {
    QMenu& submenu = build();
    submenu.findChild<QAction*>("tweak-showHiddenFiles")->trigger();
    settleWorkers();
    EXPECT_TRUE(Tweaks::isOn(*Tweaks::tweak("showHiddenFiles")));
    EXPECT_EQ(toast(), "Show hidden files on");
    EXPECT_EQ(sim.desktopSettings().writes(),
              std::vector<std::string>{"org.gtk.gtk4.Settings.FileChooser show-hidden=true"});
}

}  // namespace
