// The selection bar in the coordinator: the mode applied at start, the "Show selection bar"
// route in every mode but off, Add to Note, and the watcher stopped on quit.
#include <gtest/gtest.h>

#include <string>

#include "ActionKit/ActionRunner.h"
#include "CoreKit/settings/AppSettings.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/selection/SelectionController.h"
#include "Pellory/tests/LaunchFixture.h"
#include "Pellory/ui/panels/Toast.h"

using namespace pellory;

namespace {

class SelectionWiringTest : public pellory::testing::LaunchFixture {
protected:
    void launchIn(SelectionMode mode) {
        {
            AppSettings settings(std::make_shared<platform::Defaults>(defaultsDomain), diagnostics);
            settings.setSelectionMode(mode);
        }
        launch();
    }
    selection::SelectionController& selection() { return *coordinator->selection(); }
    std::size_t looks() {
        const auto text = notes();
        std::size_t count = 0;
        for (auto at = text.find("[selection] looking — asked for"); at != std::string::npos;
             at = text.find("[selection] looking — asked for", at + 1))
            ++count;
        return count;
    }
};

TEST_F(SelectionWiringTest, TheModeIsAppliedAtStartAndTheWatcherStopsOnQuit) {
    launchIn(SelectionMode::automatic);
    EXPECT_TRUE(selection().watcher().isRunning());
    EXPECT_EQ(selection().error(), std::nullopt);
    coordinator->quit();
    EXPECT_FALSE(selection().watcher().isRunning());
}

TEST_F(SelectionWiringTest, ShowSelectionBarLooksInEveryModeButOff) {
    struct Case {
        SelectionMode mode;
        std::size_t looks;
    };
    for (const auto& c :
         {Case{SelectionMode::off, 0}, Case{SelectionMode::onDemand, 1}, Case{SelectionMode::automatic, 1}}) {
        SCOPED_TRACE(std::string(rawValue(c.mode)));
        coordinator.reset();
        launchIn(c.mode);
        EXPECT_EQ(selection().watcher().isRunning(), c.mode == SelectionMode::automatic);
        const auto before = looks();
        coordinator->actions()->run(ActionSpec::showSelectionBar());
        main.advance(platform::seconds(selection::SelectionController::settleDelay));
        EXPECT_EQ(looks() - before, c.looks);
    }
}

TEST_F(SelectionWiringTest, AddToNoteAppendsAndConfirms) {
    launchIn(SelectionMode::onDemand);
    ASSERT_TRUE(selection().onSendToNotepad);
    selection().onSendToNotepad("three little words");
    const auto toast = shell.toast.viewForTesting();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->message, "Added to the note");
    EXPECT_EQ(toast->detail, "3 words");
}

}  // namespace
