#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <memory>
#include <string>
#include <vector>

#include "Pellory/menu/FinderSection.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/testing/ShellTestbed.h"
#include "PlatformKit/defaults/Defaults.h"
#include "TweakKit/Tweaks.h"

using namespace pellory;

namespace {

class FinderSectionTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    void SetUp() override {
        Tweaks::install(std::make_shared<TweakHost>(
            &diagnostics,
            [](RestartTarget target) {
                return target == RestartTarget::finder ? std::vector<std::string>{"sim.files"}
                                                       : std::vector<std::string>{};
            },
            [this](platform::ProcessID pid, std::optional<std::int64_t>) {
                sim.world().quitApp(pid);
                return true;
            }));
        sim.world().installApp("sim.files", "Files",
                               platform::URL::fileURL("/usr/share/applications/sim.files.desktop"));
    }
    void TearDown() override { Tweaks::install(nullptr); }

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

TEST_F(FinderSectionTest, ListsTheFileManagerTweaksTickedAsStoredThenTheRelaunch) {
    platform::Defaults("com.apple.finder").set("ShowPathbar", true);
    QMenu& submenu = build();
    EXPECT_EQ(menu->actions().at(0)->text().toStdString(), "File Manager");
    EXPECT_EQ(menu->actions().at(1)->text().toStdString(), "File Manager");

    std::vector<std::string> titles;
    std::vector<std::string> ticked;
    for (const QAction* action : submenu.actions()) {
        titles.push_back(action->isSeparator() ? "---" : action->text().toStdString());
        if (action->isChecked()) ticked.push_back(action->text().toStdString());
    }
    std::vector<std::string> expected;
    for (const auto& tweak : Tweaks::all(TweakGroup::finder)) expected.push_back(tweak.title);
    expected.push_back("---");
    expected.push_back("Relaunch the file manager");
    EXPECT_EQ(titles, expected);
    EXPECT_EQ(ticked, std::vector<std::string>{"Show the path bar"});
}

TEST_F(FinderSectionTest, ChoosingARowSwitchesItsTweakAndTheRelaunchConfirmsWhenOver) {
    QMenu& submenu = build();
    // Nothing plays the part: the change is written at once and the relaunch simulated.
    submenu.findChild<QAction*>("tweak-showHiddenFiles")->trigger();
    main.runUntilIdle();
    EXPECT_TRUE(Tweaks::isOn(*Tweaks::tweak("showHiddenFiles")));
    EXPECT_EQ(toast(), "Show hidden files on / the file manager is not running here");

    sim.world().addApp("sim.files", "Files");
    submenu.findChild<QAction*>("relaunchFileManager")->trigger();
    EXPECT_EQ(toast(), "Show hidden files on / the file manager is not running here");  // not yet
    main.advance(platform::seconds(0.5));
    EXPECT_EQ(toast(), "the file manager relaunched");

    sim.world().setLaunchError("sim.files", "no display");
    submenu.findChild<QAction*>("relaunchFileManager")->trigger();
    main.advance(platform::seconds(0.5));
    EXPECT_EQ(toast(), "the file manager did not come back / Open it from your applications menu");
}

}  // namespace
